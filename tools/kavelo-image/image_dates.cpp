/*
 * Rewrites the writing-time stamps in a finished ISO 9660 image so that two images of one tree are
 * identical. It first reads the primary volume descriptor at sector 16 and takes the writing time
 * from its creation date. It then walks descriptors 16 to 63. Primary and supplementary
 * descriptors get their four long dates set to the target time in UTC. Their root record and every
 * folder record below it get each occurrence of the writing time's short form replaced. At the set
 * terminator it rewrites the text of an "INFO " block that follows, then succeeds. Image wraps a
 * file descriptor opened for reading and writing and uses positioned reads and writes, so no
 * shared file offset is involved.
 */
#include "image_dates.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

namespace kavelo::image {
namespace {

// The image's logical block size: descriptor indices and record extents are multiplied by it to
// get byte offsets.
constexpr std::size_t sector = 2048;
// Volume descriptors start at sector 16, that is, byte 16 × 2048 = 32768.
constexpr std::size_t first_descriptor = 16;
constexpr std::size_t last_descriptor = 64;  // a set ends well before this
// Offsets in a volume descriptor: the root folder's record, then the creation, modification
// and effective dates (17 bytes each: "YYYYMMDDHHMMSScc" and a quarter-hour offset).
constexpr std::size_t root_record = 156;
constexpr std::array<std::size_t, 3> descriptor_dates{813, 830, 864};

using Short = std::array<unsigned char, 7>;  // a record's date

// Owns one read-write descriptor and closes it in the destructor. Copying is deleted so the
// descriptor is closed only once. O_NOFOLLOW makes opening fail when the path itself is a symlink.
class Image {
 public:
  explicit Image(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW)) {}
  ~Image() {
    if (fd_ >= 0) ::close(fd_);
  }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  // The constructor only calls ::open, so after a false result errno still holds the open failure
  // that set_image_dates reports.
  bool open() const { return fd_ >= 0; }

  // Succeeds only when the whole buffer was transferred. A short read near the end of the image
  // counts as failure.
  bool read(std::uint64_t offset, std::vector<unsigned char>& bytes) const {
    return ::pread(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
           static_cast<ssize_t>(bytes.size());
  }
  bool write(std::uint64_t offset, const std::vector<unsigned char>& bytes) const {
    return ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
           static_cast<ssize_t>(bytes.size());
  }

 private:
  int fd_;
};

// Reads a little-endian 32-bit value. For example, bytes 00 08 00 00 give 2048.
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Builds a record's 7-byte date: years since 1900, month from 1, day, hour, minute, second and the
// zone offset in signed quarter hours. For example, 3600 s gives 4 and −18000 s gives −20, stored
// as a signed byte.
Short short_date(const std::tm& tm, long offset_seconds) {
  return {static_cast<unsigned char>(tm.tm_year),
          static_cast<unsigned char>(tm.tm_mon + 1),
          static_cast<unsigned char>(tm.tm_mday),
          static_cast<unsigned char>(tm.tm_hour),
          static_cast<unsigned char>(tm.tm_min),
          static_cast<unsigned char>(tm.tm_sec),
          static_cast<unsigned char>(static_cast<signed char>(offset_seconds / (15 * 60)))};
}

// The date as the writer encodes it: in the local time zone with its offset.
Short local_short(std::time_t time) {
  std::tm tm{};
  localtime_r(&time, &tm);
  return short_date(tm, tm.tm_gmtoff);
}

// The same short form in UTC, with offset 0. Every matching stamp is replaced with this.
Short utc_short(std::time_t time) {
  std::tm tm{};
  gmtime_r(&time, &tm);
  return short_date(tm, 0);
}

// Produces 16 ASCII digits, including hundredths "00", followed by a zero offset byte from the
// value-initialised array. The % 10000 keeps the year at four digits so the text fits exactly.
std::array<unsigned char, 17> utc_long(std::time_t time) {
  std::tm tm{};
  gmtime_r(&time, &tm);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d00", (tm.tm_year + 1900) % 10000,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::array<unsigned char, 17> out{};
  std::memcpy(out.data(), text, 16);
  return out;  // offset 0: UTC
}

// The writing time, read back from the primary descriptor's creation date.
bool written_at(const std::vector<unsigned char>& descriptor, std::time_t& time) {
  // The creation date is the first of the descriptor's long date fields.
  const auto* p = descriptor.data() + descriptor_dates[0];
  int field[6];
  const int widths[6] = {4, 2, 2, 2, 2, 2};
  // Parses widths 4, 2, 2, 2, 2, 2 in order. Any non-digit makes the date unusable. The hundredths
  // digits are ignored.
  for (int i = 0, at = 0; i < 6; at += widths[i], ++i) {
    field[i] = 0;
    for (int k = 0; k < widths[i]; ++k) {
      const unsigned char c = p[at + k];
      if (c < '0' || c > '9') return false;
      field[i] = field[i] * 10 + (c - '0');
    }
  }
  std::tm tm{};
  tm.tm_year = field[0] - 1900;
  tm.tm_mon = field[1] - 1;
  tm.tm_mday = field[2];
  tm.tm_hour = field[3];
  tm.tm_min = field[4];
  tm.tm_sec = field[5];
  // Byte 16 is the zone offset in signed quarter hours. Local time is UTC plus the offset, so it
  // is subtracted: 8 quarters removes 7200 s.
  const int quarters = static_cast<signed char>(p[16]);
  time = timegm(&tm) - static_cast<std::time_t>(quarters) * 15 * 60;
  return true;
}

// Replaces every occurrence of from within [begin, end). After a match it skips past the replaced
// bytes so the same bytes are not matched twice.
bool replace_all(std::vector<unsigned char>& bytes, std::size_t begin, std::size_t end,
                 const Short& from, const Short& to) {
  bool changed = false;
  for (std::size_t i = begin; i + from.size() <= end; ++i) {
    if (std::equal(from.begin(), from.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i))) {
      std::copy(to.begin(), to.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i));
      changed = true;
      i += from.size() - 1;
    }
  }
  return changed;
}

// Rewrites the writing time in every record of the folder tree below (extent, size),
// records' own dates and their Rock Ridge time stamps alike.
bool rewrite_tree(const Image& image, std::uint32_t extent, std::uint32_t size, const Short& from,
                  const Short& to, std::set<std::uint32_t>& seen) {
  // An extent already walked, an empty folder or one over 64 MiB is skipped as success. seen also
  // stops a second descriptor from walking a shared tree again.
  if (!seen.insert(extent).second || size == 0 || size > (64u << 20)) return true;
  // Rounded up to whole sectors because records are laid out per sector. For example, a size of
  // 3000 reads 4096 bytes.
  std::vector<unsigned char> bytes((size + sector - 1) / sector * sector);
  const std::uint64_t offset = static_cast<std::uint64_t>(extent) * sector;
  if (!image.read(offset, bytes)) return false;
  bool changed = false;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> folders;
  for (std::size_t at = 0; at < size;) {
    const std::size_t length = bytes[at];
    if (length == 0) {  // records never cross a sector: the rest of this one is padding
      // For example, a zero length at offset 2100 jumps to 4096, the start of the next sector.
      at = (at / sector + 1) * sector;
      continue;
    }
    // A record shorter than the 34-byte minimum, or one running past the buffer, means the folder
    // cannot be parsed, and the whole rewrite fails.
    if (length < 34 || at + length > bytes.size()) return false;
    // The replacement covers the whole record, so it reaches both the record's own date and any
    // Rock Ridge time stamps in its trailing area.
    changed |= replace_all(bytes, at, at + length, from, to);
    const unsigned char* record = bytes.data() + at;
    const bool folder = (record[25] & 0x02) != 0;
    // Records with a one-byte identifier of 0 or 1 are the folder's self and parent entries. They
    // are left out so the walk only descends.
    const bool self_or_parent = record[32] == 1 && (record[33] == 0 || record[33] == 1);
    if (folder && !self_or_parent) folders.emplace_back(le32(record + 2), le32(record + 10));
    at += length;
  }
  // The folder is written back only if something changed, and before its children are visited. Any
  // child failure aborts the whole walk.
  if (changed && !image.write(offset, bytes)) return false;
  for (const auto& [child, child_size] : folders) {
    if (!rewrite_tree(image, child, child_size, from, to, seen)) return false;
  }
  return true;
}

}  // namespace

tl::expected<void, std::string> set_image_dates(const std::filesystem::path& image_path,
                                                std::time_t date) {
  // Every failure message starts with the image path.
  const auto fail = [&image_path](const char* what) {
    return tl::unexpected(image_path.string() + ": " + what);
  };
  Image image(image_path);
  if (!image.open()) return fail(std::strerror(errno));

  std::vector<unsigned char> primary(sector);
  // Sector 16 must be a primary descriptor (type 1) with the "CD001" identifier, or nothing is
  // changed.
  if (!image.read(first_descriptor * sector, primary) || primary[0] != 1 ||
      std::memcmp(primary.data() + 1, "CD001", 5) != 0) {
    return fail("no primary volume descriptor");
  }
  std::time_t written = 0;
  if (!written_at(primary, written)) return fail("no creation date");
  // The search pattern is the writing time in local zone form, matching how the writer encoded its
  // own records.
  const Short from = local_short(written);
  const Short to = utc_short(date);
  const auto long_date = utc_long(date);

  std::set<std::uint32_t> seen;
  // The primary descriptor is visited again here like any other descriptor. A failed read before
  // reaching a terminator means the set was cut short.
  for (std::size_t index = first_descriptor; index < last_descriptor; ++index) {
    std::vector<unsigned char> bytes(sector);
    if (!image.read(index * sector, bytes)) return fail("short volume descriptor set");
    if (std::memcmp(bytes.data() + 1, "CD001", 5) == 0) {
      // Reaching the terminator ends the walk successfully, whether or not an information block
      // follows.
      if (bytes[0] == 255) {  // the set's end; the writer's information block may follow it
        std::vector<unsigned char> info(sector);
        // A missing or unreadable information block is not an error. Only a failed write of one
        // that exists is.
        if (image.read((index + 1) * sector, info) && std::memcmp(info.data(), "INFO ", 5) == 0) {
          char text[32];
          std::tm tm{};
          gmtime_r(&date, &tm);
          std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &tm);
          // Only the formatted characters after the "INFO " prefix are overwritten. No terminator
          // is copied, and the bytes after the text stay as they were.
          std::memcpy(info.data() + 5, text, std::strlen(text));
          if (!image.write((index + 1) * sector, info)) return fail("cannot write");
        }
        return {};
      }
      // Only descriptor types 1 and 2 carry these dates and a root record. Other types are left
      // untouched.
      if (bytes[0] == 1 || bytes[0] == 2) {
        for (std::size_t field : descriptor_dates) {
          std::copy(long_date.begin(), long_date.end(), bytes.begin() + field);
        }
        // The root record is embedded in the descriptor at offset 156 and is 34 bytes long, so its
        // stamp is replaced before the descriptor is written.
        replace_all(bytes, root_record, root_record + 34, from, to);
        if (!image.write(index * sector, bytes)) return fail("cannot write");
        // The root record's extent and size fields start the walk of the folder tree.
        if (!rewrite_tree(image, le32(bytes.data() + root_record + 2),
                          le32(bytes.data() + root_record + 10), from, to, seen)) {
          return fail("unreadable folder records");
        }
      }
    }
  }
  // No terminator was found among descriptors 16 to 63.
  return fail("no end of the volume descriptor set");
}

}  // namespace kavelo::image
