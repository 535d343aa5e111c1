#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include "app/dispatcher.hpp"
#include "host/windowless_shell.hpp"

namespace kavelo::headless {

// The window shell without a window: a main-thread loop fed by posted work, with events
// and replies written as JSON lines.
class HeadlessShell final : public host::WindowlessShell {
 public:
  // `executable`: the path the host was started from. A restart starts that path again, so a
  // host whose folder an update replaced starts as the new program.
  HeadlessShell(std::FILE* out, std::string executable)
      : out_(out), executable_(std::move(executable)) {}

  platform::Status emit(std::string_view event, const Json& payload) override;
  void restart(const std::vector<std::string>& args) override;

  // Main thread: writes one line and flushes it.
  void write_line(const std::string& line);

 private:
  std::FILE* out_;
  std::string executable_;
};

// Requests read but not answered yet, at most: past either bound the host stops reading its
// input until a reply goes out (one line larger than the byte bound is still taken alone).
inline constexpr std::size_t max_backlog_lines = 256;
inline constexpr std::size_t max_backlog_bytes = 32u << 20;

// Reads requests, one JSON line each, from `in_fd` and answers each with one line until the
// input ends and every reply is written, or a command ends the launcher. Returns the exit code.
int serve(HeadlessShell& shell, app::Dispatcher& dispatcher, int in_fd);

}  // namespace kavelo::headless
