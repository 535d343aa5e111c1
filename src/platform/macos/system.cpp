/*
 * Carries out each System operation by starting one macOS tool through the injected ProcessRunner
 * and turning its result into a value or an error text. Most operations go through run_tool, so a
 * nonzero exit becomes an error. computer_name and open_url call the runner directly and fail only
 * when the tool cannot be started. The runner is held by reference and must outlive the object.
 */
#include "platform/macos/system.hpp"

#include <algorithm>

#include "common/text.hpp"
#include "platform/macos/hdiutil_info.hpp"
#include "platform/macos/tool_run.hpp"

namespace kavelo::platform::macos {

tl::expected<std::string, std::string> MacSystem::computer_name() {
  // The exit status is not examined: what the tool printed is the answer.
  auto ran = runner_.run({"scutil", "--get", "ComputerName"});
  // Only a failure to start arrives here, carrying the runner's own text rather than the "<tool>
  // failed" form.
  if (!ran) return tl::unexpected(ran.error());
  return std::move(ran->output);
}

tl::expected<void, std::string> MacSystem::open_url(std::string_view url) {
  // The runner is called directly, so the exit status of `open` is not looked at and a URL it
  // refuses still reports success.
  auto ran = runner_.run({"open", std::string(url)});
  if (!ran) return tl::unexpected(ran.error());
  return {};
}

tl::expected<void, std::string> MacSystem::open_bundle(const std::filesystem::path& bundle) {
  // This goes through run_tool, so a nonzero exit of `open` is an error carrying its trimmed
  // standard error.
  auto ran = run_tool(runner_, {"open", bundle.string()});
  if (!ran) return tl::unexpected(ran.error());
  return {};
}

// The tool's output as it is; callers trim it and check its length.
tl::expected<std::string, std::string> MacSystem::bundle_version(
    const std::filesystem::path& bundle) {
  // The plist is found relative to the bundle, so "/A.app" reads "/A.app/Contents/Info.plist";
  // "raw" makes plutil print the bare value instead of a plist fragment.
  const auto plist = bundle / "Contents" / "Info.plist";
  return run_tool(runner_,
                  {"plutil", "-extract", "CFBundleShortVersionString", "raw", plist.string()});
}

tl::expected<std::vector<std::string>, std::string> MacSystem::running_commands() {
  auto ran = run_tool(runner_, {"ps", "-axo", "command="});
  if (!ran) return tl::unexpected(ran.error());
  std::vector<std::string> lines;
  std::string_view rest = *ran;
  // Splits at each newline. A final newline leaves no empty last entry, so "a\nb\n" gives "a" and
  // "b", and empty output gives no entries.
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    lines.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return lines;
}

tl::expected<void, std::string> MacSystem::ask_to_quit(const std::filesystem::path& bundle) {
  // The path goes into an AppleScript string literal: with its double quotes removed it
  // cannot end the literal early.
  std::string name = text::lossy_utf8(bundle.string());
  std::erase(name, '"');
  // The whole bundle path, not just its file name, names the application inside the script.
  auto ran = run_tool(runner_, {"osascript", "-e", "tell application \"" + name + "\" to quit"});
  if (!ran) return tl::unexpected(ran.error());
  return {};
}

tl::expected<void, std::string> MacSystem::delete_preferences(std::string_view domain) {
  auto ran = run_tool(runner_, {"defaults", "delete", std::string(domain)});
  if (!ran) return tl::unexpected(ran.error());
  return {};
}

tl::expected<std::vector<std::string>, std::string> MacSystem::attached_devices(
    const std::filesystem::path& image) {
  // The image path is matched against "image-path" exactly as string() spells it, so a relative or
  // differently written path finds no device.
  auto info = run_tool(runner_, {"hdiutil", "info"});
  if (!info) return tl::unexpected(info.error());
  return macos::attached_devices(*info, image.string());
}

tl::expected<void, std::string> MacSystem::attach_image(const std::filesystem::path& image,
                                                        const std::filesystem::path& mount_point) {
  // -nobrowse keeps the volume out of the Finder and -noautoopen stops a window opening. The mount
  // point is the caller's, not one chosen by hdiutil.
  auto ran = run_tool(runner_, {"hdiutil", "attach", "-nobrowse", "-readonly", "-noautoopen",
                                "-mountpoint", mount_point.string(), image.string()});
  if (!ran) return tl::unexpected(ran.error());
  return {};
}

tl::expected<void, std::string> MacSystem::detach_image(std::string_view device_or_mount_point) {
  // -force detaches even while files on the volume are open, and -quiet keeps hdiutil's progress
  // out of the output.
  auto ran = run_tool(
      runner_, {"hdiutil", "detach", "-force", "-quiet", std::string(device_or_mount_point)});
  if (!ran) return tl::unexpected(ran.error());
  return {};
}

tl::expected<void, std::string> MacSystem::copy_bundle(const std::filesystem::path& source,
                                                       const std::filesystem::path& destination) {
  auto ran = run_tool(runner_, {"ditto", source.string(), destination.string()});
  if (!ran) return tl::unexpected(ran.error());
  return {};
}

}  // namespace kavelo::platform::macos
