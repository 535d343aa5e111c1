/*
 * Copies and moves file trees for the Linux layer without following symbolic links. copy_tree gets
 * a descriptor and a name for each parent from files::open_parent. copy_entry then recurses by
 * descriptor, lstat-ing each entry and passing it to copy_folder, copy_file or copy_link.
 * move_tree is one renameat2 that never overwrites, lending owner write to a read-only folder. A
 * process-wide flag lets tests make move_tree fail as if across file systems.
 */
#include "platform/linux/tree_ops.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "common/tree_removal.hpp"
#include "common/unique_fd.hpp"

namespace kavelo::platform::linux_desktop {
namespace {

using Result = tl::expected<void, std::string>;

// Errors read "<path>: <strerror text>", for example "src/a: No such file or directory".
tl::unexpected<std::string> failure(const std::string& path, int error) {
  return tl::unexpected(path + ": " + std::strerror(error));
}

constexpr int DIR_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Regular file data in the kernel (copy_file_range, which also reflinks where the file system
// can), with plain reads and writes where that is not supported between these files.
Result copy_file_data(int in, int out, off_t size, const std::string& path) {
  off_t left = size;
  while (left > 0) {
    // With null offsets the kernel advances both file positions, so the read/write loop below
    // carries on from wherever copy_file_range stopped.
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<std::size_t>(left), 0);
    if (n < 0 && errno == EINTR) continue;
    // These errors mean the kernel cannot copy between these two descriptors, so the loop breaks
    // to the plain fallback instead of failing.
    if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
      break;
    }
    if (n < 0) return failure(path, errno);
    if (n == 0) return {};  // the file shrank meanwhile
    left -= n;
  }
  if (left == 0) return {};
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure(path, errno);
    if (n == 0) return {};
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return failure(path, errno);
      done += w;
    }
  }
}

// Whatever non-folder is in the way of a new entry goes; a folder stays (and fails the
// creation that follows unless a folder is being copied into it).
void clear_non_folder(int dir_fd, const char* name) {
  struct stat st;
  // An lstat is used, so a symbolic link at the name is removed itself, never its target; an
  // unlink failure is ignored and surfaces in the creation that follows.
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)) {
    ::unlinkat(dir_fd, name, 0);
  }
}

// path is a reference, so the string it names must outlive the Side, as the locals in copy_folder
// and copy_tree do.
struct Side {
  int dir;           // the folder holding the entry
  const char* name;  // the entry's name in it
  const std::string& path;
};

Result copy_entry(const Side& from, const Side& to);

Result copy_folder(const Side& from, const Side& to, const struct stat& st) {
  UniqueFd in(::openat(from.dir, from.name, DIR_FLAGS));
  if (!in.valid()) return failure(from.path, errno);
  clear_non_folder(to.dir, to.name);
  // Owner-writable while it is filled; its own mode is set once its contents are in.
  if (::mkdirat(to.dir, to.name, 0700) != 0 && errno != EEXIST) return failure(to.path, errno);
  UniqueFd out(::openat(to.dir, to.name, DIR_FLAGS));
  if (!out.valid()) return failure(to.path, errno);
  // Example: a source mode of 0555 is applied here as 0755 so children can be created, and set
  // back to 0555 at the end.
  if (::fchmod(out.get(), (st.st_mode & 07777) | S_IRWXU) != 0) return failure(to.path, errno);

  int error = 0;
  auto names = files::folder_entries(in.get(), error);
  if (error != 0) return failure(from.path, error);
  for (const auto& child : names) {
    const std::string child_from = from.path + "/" + child, child_to = to.path + "/" + child;
    auto copied =
        copy_entry({in.get(), child.c_str(), child_from}, {out.get(), child.c_str(), child_to});
    if (!copied) return copied;
  }
  if (::fchmod(out.get(), st.st_mode & 07777) != 0) return failure(to.path, errno);
  // Times are set after the children are written, since adding entries changes the folder's
  // modification time.
  const timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(out.get(), times) != 0) return failure(to.path, errno);
  return {};
}

Result copy_file(const Side& from, const Side& to) {
  UniqueFd in(::openat(from.dir, from.name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in.valid()) return failure(from.path, errno);
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return failure(from.path, errno);
  if (!S_ISREG(st.st_mode)) return failure(from.path, EOPNOTSUPP);
  // A new file rather than one rewritten in place: a hard link or a running program at the
  // destination stays as it was.
  if (::unlinkat(to.dir, to.name, 0) != 0 && errno != ENOENT) return failure(to.path, errno);
  // O_EXCL with O_NOFOLLOW fails rather than reuse anything that appeared at the name after the
  // unlink.
  UniqueFd out(
      ::openat(to.dir, to.name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.valid()) return failure(to.path, errno);
  if (auto copied = copy_file_data(in.get(), out.get(), st.st_size, to.path); !copied) {
    return copied;
  }
  // The mode is set only after the data, so the file stays 0600 while it is partly written.
  if (::fchmod(out.get(), st.st_mode & 07777) != 0) return failure(to.path, errno);
  const timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(out.get(), times) != 0) return failure(to.path, errno);
  return {};
}

Result copy_link(const Side& from, const Side& to, const struct stat& st) {
  // A link's st_size is its target length, and one spare byte shows truncation because readlinkat
  // adds no terminator. Example: a 12-byte target reads into 13 bytes and returns 12; a zero size
  // starts at 256.
  std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
  for (;;) {
    ssize_t n = ::readlinkat(from.dir, from.name, target.data(), target.size());
    if (n < 0) return failure(from.path, errno);
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      break;
    }
    target.resize(target.size() * 2);
  }
  clear_non_folder(to.dir, to.name);
  if (::symlinkat(target.c_str(), to.dir, to.name) != 0) return failure(to.path, errno);
  const timespec times[2] = {st.st_atim, st.st_mtim};
  if (::utimensat(to.dir, to.name, times, AT_SYMLINK_NOFOLLOW) != 0) {
    return failure(to.path, errno);
  }
  return {};
}

Result copy_entry(const Side& from, const Side& to) {
  struct stat st;
  if (::fstatat(from.dir, from.name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return failure(from.path, errno);
  }
  if (S_ISDIR(st.st_mode)) return copy_folder(from, to, st);
  if (S_ISREG(st.st_mode)) return copy_file(from, to);
  if (S_ISLNK(st.st_mode)) return copy_link(from, to, st);
  // Device files, pipes and sockets have no place in an application bundle.
  return failure(from.path, EOPNOTSUPP);
}

std::atomic<bool> refuse_moves{false};

}  // namespace

tl::expected<void, int> move_tree(const std::filesystem::path& source,
                                  const std::filesystem::path& destination) {
  if (refuse_moves.load()) return tl::unexpected(EXDEV);
  struct stat st;
  if (::lstat(source.c_str(), &st) != 0) return tl::unexpected(errno);
  // Only a folder lacking owner write is lent it; files and links are renamed as they are.
  const bool lend_write = S_ISDIR(st.st_mode) && (st.st_mode & S_IWUSR) == 0;
  if (lend_write && ::chmod(source.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0) {
    return tl::unexpected(errno);
  }
  const int moved =
      ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE);
  const int error = moved == 0 ? 0 : errno;
  // The mode goes back on whichever name the folder now has; a chmod failure here is ignored and
  // the rename's result stands.
  if (lend_write) (void)::chmod((moved == 0 ? destination : source).c_str(), st.st_mode & 07777);
  if (moved != 0) return tl::unexpected(error);
  return {};
}

void refuse_moves_for_tests(bool refuse) {
  refuse_moves.store(refuse);
}

tl::expected<void, std::string> copy_tree(const std::filesystem::path& source,
                                          const std::filesystem::path& destination) {
  auto from = files::open_parent(source);
  if (!from) return tl::unexpected(from.error());
  auto lexical = destination.lexically_normal();
  // A trailing slash leaves an empty filename after normalising, so its parent is used instead.
  // Example: out/app/ becomes out/app, and out is created.
  if (!lexical.has_filename()) lexical = lexical.parent_path();
  if (const auto folder = lexical.parent_path(); !folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return tl::unexpected(folder.string() + ": " + ec.message());
  }
  auto to = files::open_parent(destination);
  if (!to) return tl::unexpected(to.error());
  const std::string from_path = source.string(), to_path = destination.string();
  return copy_entry({from->first.get(), from->second.c_str(), from_path},
                    {to->first.get(), to->second.c_str(), to_path});
}

}  // namespace kavelo::platform::linux_desktop
