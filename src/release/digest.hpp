#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace kavelo::installer {

// SHA-256 of the whole file as 64 lower-case hexadecimal digits, read in a stream so that a
// package of any size needs only one buffer. The error is the system's text.
tl::expected<std::string, std::string> sha256_file(const std::filesystem::path& path);

// The package digest rule: the file's SHA-256 equals the manifest's "sha256" in any letter
// case. A file that cannot be read does not match.
bool digest_matches(const std::filesystem::path& path, std::string_view expected_sha256);

}  // namespace kavelo::installer
