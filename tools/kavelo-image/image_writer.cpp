/*
 * Writes a folder's tree into an ISO 9660 image with libarchive, so that the same tree always
 * gives byte-identical output. Entries are read from disk and renamed relative to the folder.
 * Their owners are set to root and wheel and their times reduced to the modification time, then
 * each is written as a header followed by its data. Once the archive is closed, set_image_dates
 * replaces the writer's own time stamps with the newest entry modification time. Each failure
 * returns a message naming the path involved and libarchive's error text.
 */
#include "image_writer.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "image_dates.hpp"

namespace kavelo::image {
namespace {

using Archive = std::unique_ptr<archive, int (*)(archive*)>;

// Falls back to "unknown error" when libarchive has no message, so the text is never built from a
// null pointer.
std::string archive_error(archive* a, const std::string& what) {
  const char* text = archive_error_string(a);
  return what + ": " + (text ? text : "unknown error");
}

// Streams one file into the current archive entry in chunks. The descriptor is closed on every
// exit path.
tl::expected<void, std::string> copy_data(archive* out, const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return tl::unexpected(file.string() + ": " + std::strerror(errno));
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // A read interrupted by a signal is retried, not reported.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      return tl::unexpected(file.string() + ": " + std::strerror(error));
    }
    if (n == 0) break;
    // A partial write to the archive counts as failure, because archive_write_data returns the
    // number of bytes it took.
    if (archive_write_data(out, buffer.data(), static_cast<std::size_t>(n)) != n) {
      ::close(fd);
      return tl::unexpected(archive_error(out, file.string()));
    }
  }
  ::close(fd);
  return {};
}

}  // namespace

tl::expected<void, std::string> write_iso_image(const std::filesystem::path& folder,
                                                const std::filesystem::path& image,
                                                const ImageOptions& options) {
  std::error_code ec;
  // The error_code overload makes a missing or unreadable path report "not a folder" instead of
  // throwing.
  if (!std::filesystem::is_directory(folder, ec)) {
    return tl::unexpected(folder.string() + ": not a folder");
  }
  if (options.volume_name.size() > 32) {
    return tl::unexpected(std::string("volume name longer than 32 bytes"));
  }

  // The unique_ptr frees the writer on every early return as well as at the end.
  Archive out(archive_write_new(), archive_write_free);
  archive* w = out.get();
  // Rock Ridge "strict" keeps each entry's own permissions rather than normalising them.
  if (archive_write_set_format_iso9660(w) != ARCHIVE_OK ||
      archive_write_set_format_option(w, "iso9660", "rockridge", "strict") != ARCHIVE_OK ||
      archive_write_set_format_option(w, "iso9660", "volume-id", options.volume_name.c_str()) !=
          ARCHIVE_OK ||
      archive_write_set_format_option(w, "iso9660", "iso-level", "3") != ARCHIVE_OK) {
    return tl::unexpected(archive_error(w, "iso9660"));
  }
  if (archive_write_open_filename(w, image.c_str()) != ARCHIVE_OK) {
    return tl::unexpected(archive_error(w, image.string()));
  }

  Archive disk(archive_read_disk_new(), archive_read_free);
  archive* d = disk.get();
  // Physical mode stores symlinks as links rather than following them into their targets.
  archive_read_disk_set_symlink_physical(d);
  archive_read_disk_set_standard_lookup(d);
  if (archive_read_disk_open(d, folder.c_str()) != ARCHIVE_OK) {
    return tl::unexpected(archive_error(d, folder.string()));
  }

  // The image's own dates are the newest of its entries', so one tree always gives one image.
  std::time_t newest = 0;
  for (;;) {
    // A fresh entry each pass, freed when the pass ends or the function returns.
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> owner(archive_entry_new(),
                                                                   archive_entry_free);
    archive_entry* entry = owner.get();
    int r = archive_read_next_header2(d, entry);
    if (r == ARCHIVE_EOF) break;
    // Warnings are tolerated. Only results below ARCHIVE_WARN stop the build.
    if (r < ARCHIVE_WARN) return tl::unexpected(archive_error(d, folder.string()));
    // Descending makes the reader return the contents of a folder entry next.
    archive_read_disk_descend(d);

    const std::string source = archive_entry_sourcepath(entry);
    // For example, the source "<folder>/Alpha.app/Contents" becomes "Alpha.app/Contents". The
    // folder itself comes out as ".".
    std::string name = std::filesystem::path(source).lexically_relative(folder).generic_string();
    if (name.empty() || name == ".") continue;  // the root itself
    archive_entry_set_pathname(entry, name.c_str());
    // The image is the maker's: who owned the files on the maker's machine does not travel.
    archive_entry_set_uid(entry, 0);
    archive_entry_set_gid(entry, 0);
    archive_entry_set_uname(entry, "root");
    archive_entry_set_gname(entry, "wheel");
    // Only the modification time is the maker's: access and change times say when the tree
    // was read or copied, which would make two builds of one tree differ.
    archive_entry_set_atime(entry, archive_entry_mtime(entry), archive_entry_mtime_nsec(entry));
    archive_entry_set_ctime(entry, archive_entry_mtime(entry), archive_entry_mtime_nsec(entry));
    // The birth time would also record when the tree was copied, so it is dropped.
    archive_entry_unset_birthtime(entry);
    newest = std::max(newest, archive_entry_mtime(entry));

    if (archive_write_header(w, entry) < ARCHIVE_WARN) {
      return tl::unexpected(archive_error(w, source));
    }
    // Only regular files with a nonzero size carry data. Folders, links and empty files are
    // written as headers only.
    if (archive_entry_filetype(entry) == AE_IFREG && archive_entry_size(entry) > 0) {
      if (auto copied = copy_data(w, source); !copied) return copied;
    }
  }
  // Closing finishes the image on disk, which set_image_dates needs, because it reopens and
  // patches the finished file.
  if (archive_write_close(w) != ARCHIVE_OK) return tl::unexpected(archive_error(w, image.string()));
  return set_image_dates(image, newest);
}

}  // namespace kavelo::image
