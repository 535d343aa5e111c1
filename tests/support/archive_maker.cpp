/*
 * Builds test archives from ArchiveEntry values. The factory functions each fill in one kind of
 * entry. write_archive streams the entries in order through libarchive as a tar (pax restricted),
 * zip or ISO 9660 image with Rock Ridge. Each entry becomes one header, followed by its data when
 * it has content of its own, so names, modes and link targets reach the archive as given.
 */
#include "support/archive_maker.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/sysmacros.h>

#include <memory>
#include <stdexcept>

namespace kavelo::testing {

ArchiveEntry folder(std::string name, mode_t perm) {
  ArchiveEntry e;
  e.name = std::move(name);
  e.type = S_IFDIR;
  e.perm = perm;
  return e;
}

ArchiveEntry file(std::string name, std::string content, mode_t perm, std::time_t mtime) {
  ArchiveEntry e;
  e.name = std::move(name);
  e.content = std::move(content);
  e.perm = perm;
  e.mtime = mtime;
  return e;
}

ArchiveEntry symlink(std::string name, std::string target) {
  ArchiveEntry e;
  e.name = std::move(name);
  e.type = S_IFLNK;
  e.perm = 0777;
  e.link = std::move(target);
  return e;
}

// The type stays the default S_IFREG, so write_archive sends a regular header that carries a hard
// link target but no size or data; the entry named by `target` must be written earlier.
ArchiveEntry hard_link(std::string name, std::string target) {
  ArchiveEntry e;
  e.name = std::move(name);
  e.hard_link = std::move(target);
  return e;
}

ArchiveEntry special(std::string name, mode_t type, mode_t perm) {
  ArchiveEntry e;
  e.name = std::move(name);
  e.type = type;
  e.perm = perm;
  return e;
}

void write_archive(const std::filesystem::path& file, ArchiveFormat format,
                   const std::vector<ArchiveEntry>& entries) {
  std::unique_ptr<archive, int (*)(archive*)> out(archive_write_new(), archive_write_free);
  archive* a = out.get();
  switch (format) {
    case ArchiveFormat::tar:
      archive_write_set_format_pax_restricted(a);
      break;
    case ArchiveFormat::zip:
      archive_write_set_format_zip(a);
      break;
    case ArchiveFormat::iso9660:
      archive_write_set_format_iso9660(a);
      // Rock Ridge extensions carry POSIX modes and symbolic links, which plain ISO 9660 cannot
      // hold.
      archive_write_set_format_option(a, "iso9660", "rockridge", "strict");
      break;
  }
  if (archive_write_open_filename(a, file.c_str()) != ARCHIVE_OK) {
    throw std::runtime_error(archive_error_string(a));
  }
  for (const auto& e : entries) {
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(),
                                                                   archive_entry_free);
    archive_entry* en = entry.get();
    archive_entry_set_pathname(en, e.name.c_str());
    archive_entry_set_filetype(en, e.type);
    archive_entry_set_perm(en, e.perm);
    archive_entry_set_mtime(en, e.mtime, 0);
    // A hard link has no data of its own, so only plain regular files declare a size, and it must
    // match the bytes written after the header.
    if (e.type == S_IFREG && e.hard_link.empty()) {
      archive_entry_set_size(en, static_cast<la_int64_t>(e.content.size()));
    }
    if (e.type == S_IFLNK) archive_entry_set_symlink(en, e.link.c_str());
    // Character and block devices all get one fixed device number.
    if (e.type == S_IFCHR || e.type == S_IFBLK) archive_entry_set_rdev(en, makedev(1, 3));
    if (!e.hard_link.empty()) archive_entry_set_hardlink(en, e.hard_link.c_str());
    // Warnings are accepted; only failed or fatal results throw, naming the entry.
    if (archive_write_header(a, en) < ARCHIVE_WARN) {
      throw std::runtime_error(e.name + ": " + archive_error_string(a));
    }
    if (!e.content.empty() && e.hard_link.empty()) {
      archive_write_data(a, e.content.data(), e.content.size());
    }
  }
  if (archive_write_close(a) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
}

}  // namespace kavelo::testing
