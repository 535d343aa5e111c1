// Times the size walk behind `app_sizes` over one bundle. Prints the bytes counted and the
// seconds taken, so bench/run can set it beside `du -sb` on the same bundle.

#include <chrono>
#include <cstdio>

#include "installer/bundle_size.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kavelo-bench-app-sizes BUNDLE\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const auto bytes = kavelo::installer::bundle_size(argv[1]);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%llu %.3f\n", static_cast<unsigned long long>(bytes), took.count());
  return 0;
}
