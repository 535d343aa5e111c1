// Times one package download through the launcher's HTTP client, streamed chunk by chunk into
// a file as the installer's fetch does. Prints the bytes received and the seconds taken, so
// bench/run can set it beside `curl -o` for the same URL.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/unique_fd.hpp"
#include "net/http.hpp"

namespace {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kavelo-bench-download URL FILE\n");
    return 2;
  }
  kavelo::UniqueFd out(::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!out.valid()) {
    std::fprintf(stderr, "%s: %s\n", argv[2], std::strerror(errno));
    return 1;
  }
  std::uint64_t received = 0;
  bool written = true;
  kavelo::net::HttpRequest request;
  request.url = argv[1];
  request.on_body = [&](std::string_view chunk) {
    written = write_all(out.get(), chunk);
    received += chunk.size();
    return written;
  };
  const auto start = std::chrono::steady_clock::now();
  auto response = kavelo::net::client().send(request);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!response) {
    std::fprintf(stderr, "%s\n", response.error().c_str());
    return 1;
  }
  if (!out.close()) written = false;
  if (response->status != 200 || !response->complete || !written) {
    std::fprintf(stderr, "HTTP %ld, %s\n", response->status,
                 written ? response->error.c_str() : std::strerror(errno));
    return 1;
  }
  std::printf("%llu %.3f\n", static_cast<unsigned long long>(received), took.count());
  return 0;
}
