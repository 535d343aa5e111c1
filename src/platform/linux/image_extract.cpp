#include "platform/linux/image_extract.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

namespace kavelo::platform::linux_desktop {
namespace {

using Archive = std::unique_ptr<archive, int (*)(archive*)>;

// libarchive refuses "..", absolute names and paths through symbolic links only for names
// relative to the working folder; these flags are always on.
constexpr int EXTRACT_FLAGS = ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                              ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                              ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS | ARCHIVE_EXTRACT_UNLINK;

// Larger reads than libarchive's default suit multi-megabyte images on local disks.
constexpr std::size_t READ_BLOCK = 1 << 20;

std::string reason(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown error";
}

bool is_root_entry(const char* name) {
  return name == nullptr || name[0] == '\0' || std::strcmp(name, ".") == 0 ||
         std::strcmp(name, "./") == 0;
}

tl::expected<void, std::string> extract_here(const std::filesystem::path& image) {
  Archive in(archive_read_new(), archive_read_free);
  archive* r = in.get();
  archive_read_support_format_iso9660(r);
  archive_read_support_format_tar(r);
  archive_read_support_format_zip(r);
  archive_read_support_filter_all(r);
  if (archive_read_open_filename(r, image.c_str(), READ_BLOCK) != ARCHIVE_OK)
    return tl::unexpected(reason(r));

  Archive out(archive_write_disk_new(), archive_write_free);
  archive* w = out.get();
  archive_write_disk_set_options(w, EXTRACT_FLAGS);

  for (;;) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(r, &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return tl::unexpected(reason(r));
    if (is_root_entry(archive_entry_pathname(entry))) continue;  // the mount point itself
    const mode_t type = archive_entry_filetype(entry);
    // A hard link (tar stores no file type for one) becomes a second name of an entry already
    // extracted, so it never creates a device; libarchive refuses targets outside the folder.
    const bool hard_link = archive_entry_hardlink(entry) != nullptr;
    if (!hard_link && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
      // Devices, pipes and sockets are not created; nothing in a bundle needs them.
      continue;
    }
    archive_entry_set_perm(entry, archive_entry_perm(entry) & ~(S_ISUID | S_ISGID));
    rc = archive_read_extract2(r, entry, w);
    if (rc < ARCHIVE_WARN) {
      return tl::unexpected(std::string(archive_entry_pathname(entry)) + ": " + reason(w));
    }
  }
  // Folder modes and times are applied here, after their contents.
  if (archive_write_close(w) != ARCHIVE_OK) return tl::unexpected(reason(w));
  return {};
}

}  // namespace

tl::expected<void, std::string> extract_image(const std::filesystem::path& image,
                                              const std::filesystem::path& folder) {
  const auto image_path = std::filesystem::absolute(image);
  tl::expected<void, std::string> result;
  // The extraction runs in a thread with a working folder of its own (unshare(CLONE_FS)), so
  // that entry names stay relative to the mount point while the rest of the process keeps
  // its working folder.
  std::thread worker([&] {
    if (::unshare(CLONE_FS) != 0) {
      result = tl::unexpected(std::string(std::strerror(errno)));
      return;
    }
    if (::chdir(folder.c_str()) != 0) {
      result = tl::unexpected(folder.string() + ": " + std::strerror(errno));
      return;
    }
    result = extract_here(image_path);
  });
  worker.join();
  return result;
}

}  // namespace kavelo::platform::linux_desktop
