#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace kavelo::installer {

// SHA-256 of the whole file as 64 lower-case hexadecimal digits, read in a stream so that a
// package of any size needs only one buffer. The error is the system's text.
tl::expected<std::string, std::string> sha256_file(const std::filesystem::path& path);

// The same for what is left to read from an open file. `cancelled` is asked before every
// read; when it says so, hashing stops with the error "cancelled".
tl::expected<std::string, std::string> sha256_of(int fd,
                                                 const std::function<bool()>& cancelled = {});

// The same with a caller's read buffer, for hashing many files without allocating one each.
tl::expected<std::string, std::string> sha256_of(int fd, std::span<unsigned char> buffer,
                                                 const std::function<bool()>& cancelled = {});

// SHA-256 of bytes in memory, in the same form.
std::string sha256_bytes(std::string_view bytes);

// Whether a computed digest (lower-case hexadecimal) is the expected one, in any letter case.
bool same_digest(std::string_view actual, std::string_view expected_sha256);

// The package digest rule: the file's SHA-256 equals the manifest's "sha256" in any letter
// case. A file that cannot be read does not match.
bool digest_matches(const std::filesystem::path& path, std::string_view expected_sha256);

}  // namespace kavelo::installer
