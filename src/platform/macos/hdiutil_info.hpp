#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kavelo::platform::macos {

// The devices where `image` is attached, read from what `hdiutil info` printed: one block per
// attached image, blocks separated by a line of 48 "=". A block belongs to the image when its
// "image-path" line names exactly that path; its device is the first word of its first
// "/dev/disk" line. Pure: no files, no processes.
std::vector<std::string> attached_devices(std::string_view info_text, std::string_view image);

}  // namespace kavelo::platform::macos
