#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace kavelo::platform::linux_desktop {

// A string member of a bundle's Contents/Info.plist, XML or binary. The error says what was
// wrong (a missing or unreadable file, not a property list, no such string).
tl::expected<std::string, std::string> bundle_info_string(const std::filesystem::path& bundle,
                                                          const char* key);

}  // namespace kavelo::platform::linux_desktop
