#pragma once

#include "platform/process.hpp"
#include "platform/system.hpp"

namespace kavelo::platform::macos {

// The system operations by the macOS tools, each started with exactly the arguments the
// operation needs. Compiled everywhere; tested here with a recording runner.
class MacSystem final : public System {
 public:
  explicit MacSystem(ProcessRunner& runner) : runner_(runner) {}

  // `scutil --get ComputerName`; the tool's output as it is (callers trim and check it).
  tl::expected<std::string, std::string> computer_name() override;
  // `open URL`, waiting for the tool, which returns once the URL is handed over.
  tl::expected<void, std::string> open_url(std::string_view url) override;

 private:
  ProcessRunner& runner_;
};

}  // namespace kavelo::platform::macos
