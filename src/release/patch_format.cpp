/*
 * Reads and writes the binary header and entry table of a patch package, and sizes the compression
 * windows for its data. A package is a fixed header, then a table of fixed-size records each
 * followed by its path and link target, then the entries' data back to back. read_patch_table
 * reads the header first to learn where the table ends, reads up to that point and hands the bytes
 * to parse_patch_table, which rejects any layout patch_header_and_table would not write. Data
 * offsets are not stored; they are derived by summing data sizes in table order.
 */
#include "release/patch_format.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

namespace kavelo::installer {
namespace {

// Little-endian, with the byte at `at` least significant; callers must have checked that `width`
// bytes exist.
std::uint64_t read_le(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return value;
}

void write_le(std::string& out, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

int ceil_log2(std::uint64_t value) {
  // The smallest n with 2^n >= value: 5 gives 64 - countl_zero(4) = 3, and 8 gives 64 -
  // countl_zero(7) = 3.
  return value <= 1 ? 0 : 64 - std::countl_zero(value - 1);
}

bool known_action(std::uint8_t action) {
  return action >= static_cast<std::uint8_t>(PatchAction::folder) &&
         action <= static_cast<std::uint8_t>(PatchAction::remove);
}

bool has_data(PatchAction action) {
  return action == PatchAction::whole || action == PatchAction::patch;
}

tl::expected<std::string, std::string> pread_exactly(int fd, std::uint64_t offset,
                                                     std::size_t size) {
  std::string bytes(size, '\0');
  std::size_t done = 0;
  // A short read continues at the next offset, an interrupted call is retried, and a zero read
  // means the file is shorter than asked.
  while (done < size) {
    const ssize_t n =
        ::pread(fd, bytes.data() + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return tl::unexpected(std::string(std::strerror(errno)));
    if (n == 0) return tl::unexpected(std::string("patch: file ends early"));
    done += static_cast<std::size_t>(n);
  }
  return bytes;
}

tl::unexpected<std::string> bad(const std::string& what) {
  return tl::unexpected("patch: " + what);
}

}  // namespace

int delta_window_log(std::uint64_t old_size, std::uint64_t new_size) {
  // The window spans old and new content together: 3 MiB old plus 5 MiB new is 2^23 bytes, giving
  // 23 unless min_window_log is larger; a sum that wraps is taken as 64.
  const std::uint64_t both = old_size + new_size;
  const int log = both < old_size ? 64 : ceil_log2(both);
  return std::max(min_window_log, log);
}

int whole_window_log(std::uint64_t new_size) {
  return std::clamp(ceil_log2(new_size), min_window_log, max_whole_window_log);
}

bool delta_fits(std::uint64_t old_size, std::uint64_t new_size) {
  return delta_window_log(old_size, new_size) <= max_delta_window_log;
}

bool relative_path_safe(std::string_view path) {
  if (path.empty() || path.size() > max_patch_path_bytes) return false;
  if (path.find('\0') != std::string_view::npos) return false;
  std::size_t depth = 0;
  std::size_t start = 0;
  // "<=" makes the last component be checked even when the path ends in "/", where it is empty and
  // fails; "a/b" splits into "a" and "b" at depth 2.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view name = path.substr(start, slash - start);
    if (name.empty() || name == "." || name == ".." || name.size() > max_patch_name_bytes) {
      return false;
    }
    if (++depth > max_patch_depth) return false;
    start = slash + 1;
  }
  return true;
}

tl::expected<std::uint64_t, std::string> patch_table_end(std::string_view header,
                                                         std::uint64_t file_size) {
  if (header.size() < patch_header_bytes || file_size < patch_header_bytes) {
    return bad("too short");
  }
  if (header.substr(0, patch_magic.size()) != patch_magic) return bad("not a patch package");
  // Header layout: the magic, then the entry count at 8 and the table size at 12 (4 bytes each),
  // the data size at 16 and a reserved field at 24 (8 bytes each) that must be zero.
  const std::uint64_t count = read_le(header, 8, 4);
  const std::uint64_t table = read_le(header, 12, 4);
  if (count > max_patch_entries) return bad("too many entries");
  if (table > max_patch_table_bytes) return bad("table too large");
  if (read_le(header, 24, 8) != 0) return bad("unknown header fields");
  // The table size fits in 32 bits, so this sum cannot wrap, and the data size must cover exactly
  // the rest of the file.
  const std::uint64_t end = patch_header_bytes + table;
  if (end > file_size) return bad("file ends early");
  if (read_le(header, 16, 8) != file_size - end) return bad("data size does not match the file");
  return end;
}

tl::expected<PatchTable, std::string> parse_patch_table(std::string_view bytes,
                                                        std::uint64_t file_size) {
  auto end = patch_table_end(bytes, file_size);
  if (!end) return tl::unexpected(end.error());
  if (bytes.size() < *end) return bad("file ends early");
  const std::uint64_t count = read_le(bytes, 8, 4);
  PatchTable table;
  table.data_start = *end;
  // The reservation is capped by the table's length, so a large count in a short file cannot force
  // a large allocation before any record is checked.
  table.entries.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, *end / 32)));
  std::size_t at = patch_header_bytes;
  std::uint64_t data_at = *end;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (*end - at < patch_record_bytes) return bad("table ends early");
    const auto action = static_cast<std::uint8_t>(read_le(bytes, at, 1));
    // The record holds the action at 0, a zero byte at 1, the path length at 2, the mode at 4, the
    // target length at 8, a zero field at 12, the output size at 16 and the data size at 24; the
    // lengths are bounded before any bytes are taken.
    const std::size_t path_bytes = read_le(bytes, at + 2, 2);
    const std::size_t target_bytes = read_le(bytes, at + 8, 4);
    if (!known_action(action)) return bad("unknown action");
    if (read_le(bytes, at + 1, 1) != 0 || read_le(bytes, at + 12, 4) != 0) {
      return bad("unknown entry fields");
    }
    PatchEntry entry;
    entry.action = static_cast<PatchAction>(action);
    entry.mode = static_cast<std::uint32_t>(read_le(bytes, at + 4, 4));
    entry.output_size = read_le(bytes, at + 16, 8);
    entry.data_size = read_le(bytes, at + 24, 8);
    at += patch_record_bytes;
    if (path_bytes > max_patch_path_bytes || target_bytes > max_link_target_bytes) {
      return bad("name too long");
    }
    if (*end - at < path_bytes + target_bytes) return bad("table ends early");
    entry.path.assign(bytes.substr(at, path_bytes));
    entry.target.assign(bytes.substr(at + path_bytes, target_bytes));
    at += path_bytes + target_bytes;

    if (!relative_path_safe(entry.path)) return bad("unsafe path " + entry.path);
    // Paths must rise strictly, which rules out duplicates as well as disorder.
    if (!table.entries.empty() && !(table.entries.back().path < entry.path)) {
      return bad("entries not sorted or not unique");
    }
    if ((entry.mode & ~0777u) != 0) return bad("mode beyond permission bits");
    const bool link = entry.action == PatchAction::link;
    // A link needs a non-empty target and every other action an empty one, so a file entry with
    // target "x" fails.
    if (link != !entry.target.empty() || entry.target.find('\0') != std::string::npos) {
      return bad("bad link target");
    }
    // Only whole and patch entries carry data and an output size, and each of them must carry some
    // data.
    if (has_data(entry.action) != (entry.data_size != 0)) return bad("bad data size");
    if (!has_data(entry.action) && entry.output_size != 0) return bad("bad output size");
    // Offsets follow table order: with the table ending at 100, data sizes 10 and 0 give offsets
    // 100 and 110, and the file must then be exactly 110 bytes.
    if (entry.data_size > file_size - data_at) return bad("data beyond the file");
    entry.data_offset = data_at;
    data_at += entry.data_size;
    table.entries.push_back(std::move(entry));
  }
  if (at != *end) return bad("table size does not match");
  if (data_at != file_size) return bad("data size does not match the entries");
  return table;
}

tl::expected<PatchTable, std::string> read_patch_table(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return tl::unexpected(std::string(std::strerror(errno)));
  if (!S_ISREG(info.st_mode)) return bad("not a regular file");
  const auto file_size = static_cast<std::uint64_t>(info.st_size);
  auto header = pread_exactly(fd, 0, patch_header_bytes);
  if (!header) return tl::unexpected(header.error());
  auto end = patch_table_end(*header, file_size);
  if (!end) return tl::unexpected(end.error());
  // Reading stops at the table's end, which patch_table_end has bounded, so entry data is never
  // loaded here.
  auto bytes = pread_exactly(fd, 0, static_cast<std::size_t>(*end));
  if (!bytes) return tl::unexpected(bytes.error());
  return parse_patch_table(*bytes, file_size);
}

std::string patch_header_and_table(const std::vector<PatchEntry>& entries) {
  std::string table;
  std::uint64_t data = 0;
  for (const PatchEntry& entry : entries) {
    // Mirrors parse_patch_table's record layout, with zeros in the reserved fields; entry data is
    // not written here and must follow in the same order as the entries.
    write_le(table, static_cast<std::uint8_t>(entry.action), 1);
    write_le(table, 0, 1);
    write_le(table, entry.path.size(), 2);
    write_le(table, entry.mode, 4);
    write_le(table, entry.target.size(), 4);
    write_le(table, 0, 4);
    write_le(table, entry.output_size, 8);
    write_le(table, entry.data_size, 8);
    table += entry.path;
    table += entry.target;
    data += entry.data_size;
  }
  std::string out(patch_magic);
  write_le(out, entries.size(), 4);
  write_le(out, table.size(), 4);
  // The header's data size is the sum of the entries' data sizes, which parse_patch_table requires
  // to equal the file's length after the table.
  write_le(out, data, 8);
  write_le(out, 0, 8);
  return out + table;
}

}  // namespace kavelo::installer
