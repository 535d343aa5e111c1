#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace kavelo::headless {

// Reads `fd` to its end and hands over each line without its line feed. A line longer than
// `max_bytes` is cut to `max_bytes` + 1 bytes: the receiver sees that it is too long without
// the rest ever being held in memory.
void read_lines(int fd, std::size_t max_bytes, const std::function<void(std::string)>& on_line);

}  // namespace kavelo::headless
