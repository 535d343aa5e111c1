#pragma once

#include <filesystem>
#include <vector>

namespace kavelo::installer {

// The regular files (links followed) directly inside the folder; empty when it cannot be
// listed. Subfolders such as mount points are not entered.
std::vector<std::filesystem::path> dir_files(const std::filesystem::path& dir);

}  // namespace kavelo::installer
