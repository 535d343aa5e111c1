#pragma once

#include <filesystem>
#include <string>

#include <tl/expected.hpp>

namespace kavelo::platform::linux_desktop {

// Extracts a disk image (ISO 9660 with Rock Ridge, tar or zip) into an existing folder,
// keeping symbolic links, modes and modification times. No entry lands outside the folder:
// names with "..", absolute names and writes through symbolic links are refused, and device
// files, set-user-id and set-group-id bits and owners are never created. The error is the
// reason alone.
tl::expected<void, std::string> extract_image(const std::filesystem::path& image,
                                              const std::filesystem::path& folder);

}  // namespace kavelo::platform::linux_desktop
