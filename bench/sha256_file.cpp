// Times the package digest rule's SHA-256 over one file. Prints the digest and the seconds
// taken, so bench/run can set it beside `openssl dgst -sha256` on the same file.

#include <chrono>
#include <cstdio>

#include "release/digest.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kavelo-bench-sha256 FILE\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  auto digest = kavelo::installer::sha256_file(argv[1]);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!digest) {
    std::fprintf(stderr, "%s\n", digest.error().c_str());
    return 1;
  }
  std::printf("%s %.3f\n", digest->c_str(), took.count());
  return 0;
}
