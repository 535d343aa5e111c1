#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace kavelo::platform::fake {

// Records every command line and answers with recorded tool results (status, standard output
// and standard error), in order; with none left it answers as a tool that cannot be started.
class RecordingRunner final : public ProcessRunner {
 public:
  std::vector<std::vector<std::string>> calls;
  std::deque<tl::expected<ProcessResult, std::string>> results;

  tl::expected<ProcessResult, std::string> run(const std::vector<std::string>& argv) override {
    calls.push_back(argv);
    if (results.empty()) return tl::unexpected(argv.at(0) + ": No such file or directory");
    auto result = std::move(results.front());
    results.pop_front();
    return result;
  }
};

}  // namespace kavelo::platform::fake
