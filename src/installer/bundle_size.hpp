#pragma once

#include <cstdint>
#include <filesystem>

namespace kavelo::installer {

// Bytes taken by the entry: a folder is the sum of its entries, anything else (a symbolic
// link too, which is never followed) its own length. What cannot be read counts as 0.
std::uint64_t bundle_size(const std::filesystem::path& path);

}  // namespace kavelo::installer
