// The devices of one image read from `hdiutil info` text: line 1 the image path, the rest what
// hdiutil printed. Every device is the first word of a line of a block (blocks begin after a
// line feed and 48 "="), and blocks are read alone, so a separator line put between two halves of
// the text gives the devices of both halves in order.
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "platform/macos/hdiutil_info.hpp"

using namespace kavelo;

namespace {

bool starts_a_line(std::string_view text, std::string_view device) {
  if (text.starts_with(device)) return true;
  const std::string after_separator = "\n" + std::string(48, '=') + std::string(device);
  return text.find("\n" + std::string(device)) != std::string_view::npos ||
         text.find(after_separator) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::pieces(fuzz::as_text(data, size), 2);
  const std::string_view image = input[0];
  const std::string_view info = input[1];

  const auto devices = platform::macos::attached_devices(info, image);
  for (const std::string& device : devices) {
    // The device becomes one argument of `hdiutil detach`.
    fuzz::require(device.starts_with("/dev/disk"), "a device starts with /dev/disk");
    fuzz::require(device.find_first_of(" \t\r\n\v\f") == std::string::npos, "a device is one word");
    fuzz::require(starts_a_line(info, device), "a device starts a line of a block");
  }
  if (!devices.empty()) {
    fuzz::require(info.find(image) != std::string_view::npos,
                  "devices are found only where the text names the image");
  }

  const std::string separator = "\n" + std::string(48, '=') + "\n";
  const std::string_view first = info.substr(0, info.size() / 2);
  const std::string_view second = info.substr(info.size() / 2);
  auto joined = platform::macos::attached_devices(
      std::string(first) + separator + std::string(second), image);
  auto apart = platform::macos::attached_devices(first, image);
  // What follows the separator starts after its line feed, which can begin the next separator.
  const auto more = platform::macos::attached_devices("\n" + std::string(second), image);
  apart.insert(apart.end(), more.begin(), more.end());
  fuzz::require(joined == apart, "each block is read on its own");
  return 0;
}
