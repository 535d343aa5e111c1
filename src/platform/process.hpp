#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace kavelo::platform {

struct ProcessResult {
  ProcessResult(int status = 0, std::string output = {}, std::string error_output = {})
      : status(status), output(std::move(output)), error_output(std::move(error_output)) {}

  int status;                // exit status; 128 + the signal when a signal ended it
  std::string output;        // what it wrote to standard output
  std::string error_output;  // what it wrote to standard error
};

// Starts system tools. The macOS backend goes through this seam so that tests can record the
// exact arguments and hand back a tool's recorded output.
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Runs a program found on PATH with exactly these arguments (no shell), waits for it and
  // captures its standard output and standard error. An error text when it cannot be started.
  virtual tl::expected<ProcessResult, std::string> run(const std::vector<std::string>& argv) = 0;
};

// The runner that really starts processes.
class SystemProcessRunner final : public ProcessRunner {
 public:
  tl::expected<ProcessResult, std::string> run(const std::vector<std::string>& argv) override;
};

// Starts a program found on PATH with exactly these arguments (no shell) and returns once it
// has started, without waiting for it to end: for programs that may run as long as the user
// likes (a browser). The system's error text when it cannot be started.
tl::expected<void, std::string> start_detached(const std::vector<std::string>& argv);

// Waits for the started child `pid` on a thread of its own, so that it never lingers as a
// zombie and nobody blocks on it.
void reap_in_background(pid_t pid);

// Replaces this process with `program` started with `args` (a restart). Returns only when that
// could not be done.
void replace_process(const std::string& program, const std::vector<std::string>& args);

}  // namespace kavelo::platform
