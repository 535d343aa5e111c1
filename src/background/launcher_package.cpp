/*
 * Unpacks a launcher package, a tar.gz held in memory, into a new folder and swaps that folder in
 * for the installed launcher folder. lock_folder takes an exclusive flock on the parent folder,
 * held by the returned UpdateLock until it is destroyed or assigned over. replace_folder swaps
 * folders only when the old one carries the mark file, and it marks the new one first.
 */
#include "background/launcher_package.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace kavelo::background {
namespace {

namespace fs = std::filesystem;

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;

// A name that stays inside its folder: relative and without ".." steps.
bool contained(std::string_view name) {
  // An empty name or one starting with "/" is refused, as is any path component equal to "..":
  // "bin/../x" fails, while "a..b" passes as a single component.
  if (name.empty() || name.front() == '/') return false;
  for (const auto& part : fs::path(name)) {
    if (part == "..") return false;
  }
  return true;
}

std::string archive_text(archive* a, std::string_view what) {
  const char* text = archive_error_string(a);
  return std::string(what) + ": " + (text ? text : "archive error");
}

// Copies the current entry's data block by block at the offsets the reader reports, and returns at
// the end of that entry's data.
tl::expected<void, std::string> copy_data(archive* in, archive* out) {
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  while (true) {
    int rc = archive_read_data_block(in, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) return {};
    if (rc != ARCHIVE_OK) return tl::unexpected(archive_text(in, "package is damaged"));
    if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK) {
      return tl::unexpected(archive_text(out, "cannot write the package's files"));
    }
  }
}

}  // namespace

tl::expected<fs::path, std::string> unpack_launcher(std::string_view bytes,
                                                    const fs::path& requested) {
  std::error_code ec;
  // create_directory returns false when the folder already exists, so the target must be new; an
  // existing folder is an error and is never reused.
  if (!fs::create_directory(requested, ec)) {
    return tl::unexpected("cannot create " + requested.string() + ": " + ec.message());
  }
  // Entries are written below the target's real path, so that the check against writing
  // through links sees no link that the launcher did not make.
  fs::path target = fs::canonical(requested, ec);
  if (ec) return tl::unexpected("cannot resolve " + requested.string() + ": " + ec.message());
  Reader in(archive_read_new(), archive_read_free);
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  if (archive_read_open_memory(in.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return tl::unexpected(archive_text(in.get(), "package is not a tar.gz archive"));
  }
  Writer out(archive_write_disk_new(), archive_write_free);
  // Times and permissions are restored, ".." in names and writes through symlinks are refused, and
  // existing files are unlinked before being replaced.
  archive_write_disk_set_options(
      out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                     ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_UNLINK);
  archive_entry* entry = nullptr;
  bool any = false;
  while (true) {
    int rc = archive_read_next_header(in.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) return tl::unexpected(archive_text(in.get(), "package is damaged"));
    std::string name = archive_entry_pathname(entry);
    const char* link = archive_entry_hardlink(entry);
    // Hard-link targets are checked as well as names, so a link cannot point outside the target
    // folder.
    if (!contained(name) || (link && !contained(link))) {
      return tl::unexpected("package entry outside its folder: " + name);
    }
    // Names are checked above and joined to the target here (which is why the flag against
    // absolute names cannot be used); the other flags still refuse ".." and links.
    archive_entry_set_pathname(entry, (target / name).c_str());
    if (link) archive_entry_set_hardlink(entry, (target / link).c_str());
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) {
      return tl::unexpected(archive_text(out.get(), "package entry refused"));
    }
    if (archive_entry_size(entry) > 0) {
      auto copied = copy_data(in.get(), out.get());
      if (!copied) return tl::unexpected(copied.error());
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) {
      return tl::unexpected(archive_text(out.get(), "cannot write the package's files"));
    }
    any = true;
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK) {
    return tl::unexpected(archive_text(out.get(), "cannot write the package's files"));
  }
  if (!any) return tl::unexpected(std::string("package is empty"));

  // The launcher program is looked for at the top first. Failing that, a single top-level folder
  // becomes the root: a tar of "kavelo/" holding the program inside gives the root target/kavelo.
  fs::path root = target;
  if (!fs::is_regular_file(fs::symlink_status(root / launcher_program, ec))) {
    // One folder at the top, as a tar of the install folder has it.
    fs::directory_iterator it(target, ec), end;
    if (!ec && it != end) {
      fs::path only = it->path();
      // Only when exactly one entry exists and it is a real folder, not a link, is it taken as the
      // root.
      if (++it == end && fs::is_directory(fs::symlink_status(only, ec))) root = only;
    }
  }
  auto program = fs::symlink_status(root / launcher_program, ec);
  // The program must itself be a regular file, not a link, and executable for this process.
  if (!fs::is_regular_file(program) || ::access((root / launcher_program).c_str(), X_OK) != 0) {
    return tl::unexpected(std::string("package holds no launcher program"));
  }
  return root;
}

tl::expected<void, std::string> check_own_folder(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(folder / folder_mark, ec))) return {};
  return tl::unexpected(folder.string() + " is not the launcher's own install folder (it has no " +
                        std::string(folder_mark) +
                        "), so an update does not replace it; update this copy the way it was "
                        "installed");
}

tl::expected<void, std::string> mark_folder(const fs::path& folder) {
  const fs::path mark = folder / folder_mark;
  std::error_code ec;
  // Removing first and then opening with O_EXCL and O_NOFOLLOW makes the open fail, instead of
  // following, if a link appears in between.
  fs::remove(mark, ec);  // whatever else stood there (a link is never written through)
  int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return tl::unexpected("cannot mark " + folder.string() + ": " + std::strerror(errno));
  constexpr std::string_view text = "KAVELO launcher install folder\n";
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!written) return tl::unexpected("cannot mark " + folder.string());
  return {};
}

UpdateLock& UpdateLock::operator=(UpdateLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UpdateLock::~UpdateLock() {
  if (fd_ >= 0) ::close(fd_);
}

tl::expected<UpdateLock, std::string> lock_folder(const fs::path& folder) {
  fs::path parent = folder.parent_path();
  if (parent.empty()) parent = ".";
  int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected("cannot open " + parent.string() + ": " + std::strerror(errno));
  // The descriptor is wrapped before flock, so it is closed on the error return too.
  UpdateLock lock(fd);
  // flock blocks until no other holder remains; an interrupted wait retries, and any other error
  // gives up.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      return tl::unexpected("cannot lock " + parent.string() + ": " + std::strerror(errno));
    }
  }
  return lock;
}

tl::expected<void, std::string> replace_folder(const fs::path& folder,
                                               const fs::path& replacement) {
  if (auto own = check_own_folder(folder); !own) return own;
  // The new folder is the launcher's own as well, so that its next update may replace it.
  std::error_code ec;
  // A replacement that already has its mark is left as is; otherwise a failed mark stops the
  // update before anything moves.
  if (!check_own_folder(replacement)) {
    auto marked = mark_folder(replacement);
    if (!marked) return marked;
  }
  fs::path aside = folder;
  // The aside name carries this process id, as in "/opt/kavelo.old-4321", so two processes never
  // share one; a leftover of the same name is removed first.
  aside += ".old-" + std::to_string(::getpid());
  fs::remove_all(aside, ec);
  fs::rename(folder, aside, ec);
  if (ec) return tl::unexpected("cannot move the launcher aside: " + ec.message());
  fs::rename(replacement, folder, ec);
  if (ec) {
    std::string text = "cannot put the new launcher in place: " + ec.message();
    std::error_code restore;
    fs::rename(aside, folder, restore);
    if (restore) text += "; the old launcher is at " + aside.string();
    return tl::unexpected(text);
  }
  fs::remove_all(aside, ec);  // the new launcher is in place; a leftover is only space
  return {};
}

}  // namespace kavelo::background
