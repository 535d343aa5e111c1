#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kavelo::testing {

// A program run with its output read whole: on pipes (standard input given, standard error
// apart) or on a pseudo-terminal (everything on the terminal, which can also type Ctrl-C).
class CliProcess {
 public:
  enum class Mode { pipes, terminal };

  CliProcess(const std::vector<std::string>& argv, Mode mode, const std::string& input = "");
  ~CliProcess();
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  // Reads output until `seen` holds for what arrived so far; false after `limit` or at the end.
  bool read_until(const std::function<bool(const std::string&)>& seen,
                  std::chrono::milliseconds limit);
  // Types on the terminal.
  void type(const std::string& bytes);
  // Reads everything to the end and returns the exit status (-1 when it did not end in time).
  int finish(std::chrono::milliseconds limit);

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  bool pump(std::chrono::milliseconds wait);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
  std::optional<int> status_;
};

}  // namespace kavelo::testing
