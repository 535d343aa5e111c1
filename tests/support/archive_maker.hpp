#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace kavelo::testing {

// One entry of an archive written in a test, exactly as given (hostile names included).
struct ArchiveEntry {
  std::string name;
  mode_t type = S_IFREG;  // S_IFREG, S_IFDIR, S_IFLNK, S_IFCHR, ...
  mode_t perm = 0644;
  std::string content;    // file data
  std::string link;       // symbolic link target
  std::string hard_link;  // names an earlier entry this one is a hard link to
  std::time_t mtime = 1600000000;
};

enum class ArchiveFormat { tar, zip, iso9660 };

ArchiveEntry folder(std::string name, mode_t perm = 0755);
ArchiveEntry file(std::string name, std::string content, mode_t perm = 0644,
                  std::time_t mtime = 1600000000);
ArchiveEntry symlink(std::string name, std::string target);
ArchiveEntry hard_link(std::string name, std::string target);
// A device, pipe or other special entry.
ArchiveEntry special(std::string name, mode_t type, mode_t perm = 0644);

// Writes the entries with libarchive; throws on failure (test set-up only).
void write_archive(const std::filesystem::path& file, ArchiveFormat format,
                   const std::vector<ArchiveEntry>& entries);

}  // namespace kavelo::testing
