#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

// Whole-file reads and writes of the small files the launcher keeps, safe against concurrent
// writers, crashes and links or special files planted in their place.
namespace kavelo::files {

// The whole file, or nullopt when it is missing, unreadable, not a regular file (a FIFO or a
// device reads as missing, without waiting) or larger than the limit. A symbolic link is
// followed: a user may keep a file elsewhere and link it here, and reading gives away nothing
// a reader of the link's target could not see.
std::optional<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes);

// The same, saying why not: the system's text, "not a regular file" or "too large".
tl::expected<std::string, std::string> read_regular_file(const std::filesystem::path& path,
                                                         std::size_t max_bytes);

// Replaces `target` with `bytes` so that a crash at any point leaves either the old or the new
// content. Each write goes through a temporary file of its own beside the target
// ("<stem>.<unique>.tmp", created exclusively, never through a link, mode 0666 before the
// umask), flushed, then renamed over the target (the rename replaces a link at the target
// rather than writing through it). Writes of the same target in this process are serialised,
// so the last rename wins whole. Errors are the system's texts; no temporary file stays.
tl::expected<void, std::string> replace_file(const std::filesystem::path& target,
                                             std::string_view bytes);

// Writes all of `bytes` to the open descriptor, going on after short writes and interruptions.
// The error is the errno of the write that failed.
tl::expected<void, int> write_all(int fd, std::string_view bytes);

// Creates `path` as a new empty file, exclusively and never through a link; false when that
// fails for any reason. The caller removes it again.
bool create_new_file(const std::filesystem::path& path);

// Whether a new file can be created in `dir`: a probe ".kavelo-probe-<pid>" is created there
// with `create_new_file` and removed again. A file or link planted under the probe's name is
// neither written through nor removed, and counts as not writable.
bool probe_writable(const std::filesystem::path& dir);

}  // namespace kavelo::files
