#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <tl/expected.hpp>

namespace kavelo::state {

// The per-user data directory, application support joined with "KAVELO". Every call creates
// it (and its parents) and ignores a failure to do so: readers and writers find out later.
// "no data dir" when there is no home directory at all.
tl::expected<std::filesystem::path, std::string> data_dir();

// The download cache, "cache" below the data directory, created the same way.
tl::expected<std::filesystem::path, std::string> cache_dir();

// "locks" below the data directory, created the same way: the lock files through which
// the launcher's processes (window, headless host, command line) take turns.
tl::expected<std::filesystem::path, std::string> locks_dir();

// Wall-clock time as whole Unix seconds: the unit of every time stamp in the state files.
std::uint64_t now();

}  // namespace kavelo::state
