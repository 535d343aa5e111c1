#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace kavelo::background {

// The launcher's program inside its install folder (and inside an update package).
inline constexpr std::string_view launcher_program = "kavelo";

// Unpacks a gzip-compressed tar archive into `target` (which must not exist) without letting
// any entry escape it (no "..", no absolute names, no writing through links). Returns the
// folder that holds the launcher: `target`, or its one top-level folder.
tl::expected<std::filesystem::path, std::string> unpack_launcher(
    std::string_view archive, const std::filesystem::path& target);

// Puts `replacement` in the place of `folder`; the old folder is moved aside first and put back
// when the swap fails, so `folder` always holds a whole launcher. The old one is removed after.
tl::expected<void, std::string> replace_folder(const std::filesystem::path& folder,
                                               const std::filesystem::path& replacement);

}  // namespace kavelo::background
