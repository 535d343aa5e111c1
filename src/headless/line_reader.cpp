/*
 * Splits a descriptor's input into lines, holding only the line being built.
 */
#include "headless/line_reader.hpp"

#include <unistd.h>

#include <cerrno>

namespace kavelo::headless {

void read_lines(int fd, std::size_t max_bytes, const std::function<void(std::string)>& on_line) {
  std::string line;
  bool overflow = false;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // Retries on EINTR; end of input or any other error stops reading.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      char c = buffer[i];
      if (c == '\n') {
        on_line(std::move(line));
        line.clear();
        overflow = false;
      } else if (!overflow) {
        line.push_back(c);
        // Once the line is one byte over max_bytes, later bytes up to the line feed are skipped.
        overflow = line.size() > max_bytes;
      }
    }
  }
  if (!line.empty()) on_line(std::move(line));
}

}  // namespace kavelo::headless
