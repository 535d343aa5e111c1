// kavelo-bench-sizes PATH: the size the app_sizes command reports for one bundle.
#include <cstdio>

#include "installer/bundle_size.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kavelo-bench-sizes PATH\n");
    return 2;
  }
  std::printf("%llu\n", static_cast<unsigned long long>(kavelo::installer::bundle_size(argv[1])));
  return 0;
}
