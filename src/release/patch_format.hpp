#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

// The patch package: what turns one release's bundles into the next one's. The reader is
// strict and bounded, since it runs on downloaded bytes before the tree they describe exists.
//
// Layout (integers little-endian):
//   header, 32 bytes: magic "KVPATCH1", u32 entry count, u32 table bytes, u64 data bytes,
//                     u64 zero
//   table:  one record per entry, sorted bytewise by path, unique:
//           u8 action, u8 zero, u16 path bytes, u32 mode (permission bits only),
//           u32 link target bytes, u32 zero, u64 output size, u64 data size,
//           then the path and the link target
//   data:   the data of the "whole" and "patch" entries, in table order: one zstd frame each
namespace kavelo::installer {

enum class PatchAction : std::uint8_t {
  folder = 1,  // a folder the old bundles lack
  whole = 2,   // a file sent whole, compressed
  patch = 3,   // a file made with zstd's patch-from against the old file of the same path
  link = 4,    // a symbolic link, new or with a new target
  remove = 5,  // a path of the old bundles the new ones lack
};

struct PatchEntry {
  PatchAction action = PatchAction::folder;
  std::string path;
  std::string target;             // links only
  std::uint32_t mode = 0;         // folders and files: the permission bits
  std::uint64_t output_size = 0;  // files: the size of the new file
  std::uint64_t data_size = 0;    // whole and patch: the bytes of its zstd frame
  std::uint64_t data_offset = 0;  // filled by the reader: where the frame starts in the file

  bool operator==(const PatchEntry&) const = default;
};

struct PatchTable {
  std::vector<PatchEntry> entries;
  std::uint64_t data_start = 0;
};

inline constexpr std::string_view patch_magic = "KVPATCH1";
inline constexpr std::size_t patch_header_bytes = 32;
inline constexpr std::size_t patch_record_bytes = 32;

// Bounds of what a reader accepts, far above any real bundle.
inline constexpr std::uint32_t max_patch_entries = 1'000'000;
inline constexpr std::uint32_t max_patch_table_bytes = 64u << 20;
inline constexpr std::size_t max_patch_path_bytes = 1024;
inline constexpr std::size_t max_patch_name_bytes = 255;
inline constexpr std::size_t max_patch_depth = 64;
inline constexpr std::size_t max_link_target_bytes = 1024;

// The zstd window of a file sent as a delta: the old file (the prefix) and the new one must
// both fit. Deltas are only made while this stays at or below `max_delta_window_log`, so the
// launcher never needs more than 256 MiB for one file's window; larger files go whole.
inline constexpr int min_window_log = 10;
inline constexpr int max_delta_window_log = 28;
inline constexpr int max_whole_window_log = 27;
int delta_window_log(std::uint64_t old_size, std::uint64_t new_size);
int whole_window_log(std::uint64_t new_size);
bool delta_fits(std::uint64_t old_size, std::uint64_t new_size);

// A relative path below a staging folder: components of 1 to 255 bytes, none "." or "..",
// no NUL, at most 1024 bytes and 64 components.
bool relative_path_safe(std::string_view path);

// The header and the table, from the start of a patch file of `file_size` bytes. `bytes` must
// hold at least the header; the reader asks for `table_end(bytes)` bytes in all.
tl::expected<std::uint64_t, std::string> patch_table_end(std::string_view header,
                                                         std::uint64_t file_size);
tl::expected<PatchTable, std::string> parse_patch_table(std::string_view bytes,
                                                        std::uint64_t file_size);

// Reads and checks the header and table of an open patch file.
tl::expected<PatchTable, std::string> read_patch_table(int fd);

// The header and table the maker writes before the data (data sizes filled in).
std::string patch_header_and_table(const std::vector<PatchEntry>& entries);

}  // namespace kavelo::installer
