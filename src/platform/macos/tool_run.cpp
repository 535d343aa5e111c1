/*
 * Wraps a ProcessRunner call so that a tool which starts but exits nonzero is an error too, worded
 * with the tool's name and its trimmed standard error.
 */
#include "platform/macos/tool_run.hpp"

#include "common/text.hpp"

namespace kavelo::platform::macos {

tl::expected<std::string, std::string> run_tool(ProcessRunner& runner,
                                                const std::vector<std::string>& argv) {
  auto ran = runner.run(argv);
  if (!ran) return tl::unexpected(ran.error());
  if (ran->status != 0) {
    // Standard error is made valid UTF-8 before trimming, because it ends up in a user-visible
    // text.
    std::string reason = text::lossy_utf8(std::move(ran->error_output));
    return tl::unexpected(argv.at(0) + " failed: " + std::string(text::trim(reason)));
  }
  return std::move(ran->output);
}

}  // namespace kavelo::platform::macos
