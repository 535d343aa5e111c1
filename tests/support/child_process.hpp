#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kavelo::testing {

// A program started with pipes on its standard input and output, in the current environment.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void write(const std::string& bytes);
  // The write end of the child's standard input, for tests that write in their own way.
  int input_fd() const { return in_; }
  void close_input();
  // The next line without its line feed, or nullopt at the end of output or after `limit`.
  std::optional<std::string> read_line(std::chrono::milliseconds limit);
  // The exit status, or nullopt when it has not ended within `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::optional<int> status_;
};

}  // namespace kavelo::testing
