/*
 * Removes directory trees through descriptors rather than paths. remove_tree and empty_folder open
 * the starting folder. remove_inside then lists it with folder_entries and unlinks each entry that
 * is not a folder. For each subfolder it grants the owner full rights, opens it relative to its
 * parent, recurses, and then removes it. Every lookup uses AT_SYMLINK_NOFOLLOW and every folder
 * open uses O_NOFOLLOW, so links are unlinked as entries and never entered. An entry that vanishes
 * between listing and removal (ENOENT) counts as removed.
 */
#include "common/tree_removal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kavelo::files {
namespace {

using Result = tl::expected<void, std::string>;

// O_NOFOLLOW makes opening a symbolic link fail instead of opening what it names; O_DIRECTORY
// makes opening anything but a folder fail.
constexpr int DIR_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

tl::unexpected<std::string> failure(const std::string& path, int error) {
  // `error` is an errno value, turned into the system's text after the path.
  return tl::unexpected(path + ": " + std::strerror(error));
}

// Owner read, write and search on a folder, so that its entries can be listed and removed.
void make_owner_writable(int parent_fd, const char* name, const struct stat& st) {
  // The mode changes only when one of the owner's read, write or search bits is missing.
  // fchmodat's result is not checked, so a failure shows up later as the open or unlink that
  // needed the rights.
  if ((st.st_mode & S_IRWXU) != S_IRWXU) {
    ::fchmodat(parent_fd, name, (st.st_mode & 07777) | S_IRWXU, 0);
  }
}

Result remove_inside(int dir_fd, const std::string& path) {
  int error = 0;
  // All names are read before any is removed, so removals never disturb a listing in progress.
  auto names = folder_entries(dir_fd, error);
  if (error != 0) return failure(path, error);
  for (const auto& child : names) {
    const std::string child_path = path + "/" + child;
    struct stat st;
    if (::fstatat(dir_fd, child.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return failure(child_path, errno);
    }
    if (!S_ISDIR(st.st_mode)) {
      if (::unlinkat(dir_fd, child.c_str(), 0) != 0 && errno != ENOENT) {
        return failure(child_path, errno);
      }
      continue;
    }
    // Rights come before the open: without owner read the O_RDONLY open fails, and without write
    // and search nothing inside can be unlinked.
    make_owner_writable(dir_fd, child.c_str(), st);
    UniqueFd sub(::openat(dir_fd, child.c_str(), DIR_FLAGS));
    if (!sub.valid()) return failure(child_path, errno);
    // The first failure anywhere below stops the whole walk and is passed up unchanged, so the
    // error names the deepest path that failed.
    if (auto removed = remove_inside(sub.get(), child_path); !removed) return removed;
    if (::unlinkat(dir_fd, child.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      return failure(child_path, errno);
    }
  }
  return {};
}

}  // namespace

std::vector<std::string> folder_entries(int dir_fd, int& error) {
  std::vector<std::string> names;
  error = 0;
  // A descriptor of its own: closedir closes what it reads through.
  int fd = ::openat(dir_fd, ".", DIR_FLAGS);
  if (fd < 0) {
    error = errno;
    return names;
  }
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    error = errno;
    ::close(fd);
    return names;
  }
  // readdir returns null both at the end and on an error, so errno is zeroed before each call to
  // tell the two apart.
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  if (errno != 0) error = errno;
  ::closedir(dir);
  return names;
}

tl::expected<std::pair<UniqueFd, std::string>, std::string> open_parent(
    const std::filesystem::path& path) {
  auto lexical = path.lexically_normal();
  // lexically_normal keeps a trailing separator as an empty filename: "a/b/" stays "a/b/", and
  // parent_path makes it "a/b", so the name is "b". A bare "/" ends with an empty name and is
  // refused.
  if (!lexical.has_filename()) lexical = lexical.parent_path();
  std::string name = lexical.filename().string();
  if (name.empty() || name == "." || name == "..") return failure(path.string(), EINVAL);
  auto folder = lexical.parent_path();
  // A bare name such as "build" has an empty parent and is looked up in the current folder.
  if (folder.empty()) folder = ".";
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return failure(folder.string(), errno);
  return std::make_pair(std::move(fd), std::move(name));
}

tl::expected<void, std::string> remove_tree(const std::filesystem::path& path) {
  const std::string text = path.string();
  std::error_code ec;
  // Only a clearly absent path returns early; an error from symlink_status stays in `ec`, and the
  // steps below report the real failure.
  if (std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::not_found) {
    return {};
  }
  auto opened = open_parent(path);
  if (!opened) return tl::unexpected(opened.error());
  const UniqueFd& parent = opened->first;
  const std::string& name = opened->second;
  struct stat st;
  if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // A path that has gone since the check above counts as removed.
    return errno == ENOENT ? Result() : failure(text, errno);
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(parent.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
      return failure(text, errno);
    }
    return {};
  }
  make_owner_writable(parent.get(), name.c_str(), st);
  UniqueFd fd(::openat(parent.get(), name.c_str(), DIR_FLAGS));
  if (!fd.valid()) return failure(text, errno);
  if (auto removed = remove_inside(fd.get(), text); !removed) return removed;
  if (::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    return failure(text, errno);
  }
  return {};
}

tl::expected<void, std::string> empty_folder(const std::filesystem::path& folder) {
  const std::string text = folder.string();
  UniqueFd fd(::open(folder.c_str(), DIR_FLAGS));
  // Only a permission failure is retried; a link in place of the folder fails under O_NOFOLLOW
  // with another error and is reported as it is.
  if (!fd.valid() && errno == EACCES) {
    // No search or read right on the folder itself: give the owner back what removal needs.
    struct stat st;
    // lstat, so the mode changes only when the path itself is a folder, not something a link
    // names.
    if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      ::chmod(folder.c_str(), (st.st_mode & 07777) | S_IRWXU);
    }
    fd = UniqueFd(::open(folder.c_str(), DIR_FLAGS));
  }
  if (!fd.valid()) return failure(text, errno);
  struct stat st;
  // The open can succeed while owner write is still missing, and removing the entries needs it, so
  // it is granted through the new descriptor.
  if (::fstat(fd.get(), &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU) {
    ::fchmod(fd.get(), (st.st_mode & 07777) | S_IRWXU);
  }
  return remove_inside(fd.get(), text);
}

}  // namespace kavelo::files
