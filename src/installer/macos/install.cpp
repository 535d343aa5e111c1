#include "installer/macos/install.hpp"

#include <fcntl.h>
#include <openssl/rand.h>
#include <stdio.h>

#include <cerrno>
#include <system_error>

#include "installer/pause.hpp"
#include "release/names.hpp"
#include "state/dirs.hpp"

namespace kavelo::installer::macos {
namespace {

namespace fs = std::filesystem;

std::string errno_text(int error) {
  return std::generic_category().message(error);
}

tl::expected<std::string, std::string> random_uuid() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return tl::unexpected(std::string("no random data"));
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // variant
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += hex[bytes[i] >> 4];
    text += hex[bytes[i] & 0x0F];
  }
  return text;
}

bool present(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

void remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

// Swaps two paths in one step, so that the target always holds a complete bundle, old or new.
// 0 or the error number.
int exchange(const fs::path& a, const fs::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return 0;
  return errno;
}

int move(const fs::path& from, const fs::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

struct Copied {
  fs::path staging;
  fs::path target;
};

struct Swapped {
  fs::path target;
  bool had_previous = false;
};

// Puts the previous bundles back, newest swap first, and removes the new ones.
void roll_back(const std::vector<Swapped>& swapped) {
  for (auto it = swapped.rbegin(); it != swapped.rend(); ++it) {
    const fs::path backup = backup_path(it->target);
    if (it->had_previous) {
      if (exchange(backup, it->target) == 0) remove_tree(backup);
    } else {
      remove_tree(it->target);
    }
  }
}

// Brings each copy in place. The previous bundle, if any, is kept under its backup name until
// the caller removes the backups. 0 or the error number of the step that failed, after which
// every swapped bundle has been put back.
int swap_in(const std::vector<Copied>& copies, std::vector<Swapped>& swapped) {
  for (const Copied& copy : copies) {
    Swapped entry{copy.target, present(copy.target)};
    if (entry.had_previous) {
      const fs::path backup = backup_path(copy.target);
      remove_tree(backup);
      if (int error = exchange(copy.staging, copy.target); error != 0) return error;
      // The staging name now holds the previous bundle.
      if (int error = move(copy.staging, backup); error != 0) {
        (void)exchange(copy.staging, copy.target);
        return error;
      }
    } else if (int error = move(copy.staging, copy.target); error != 0) {
      return error;
    }
    swapped.push_back(std::move(entry));
    pause_point("swap");
  }
  return 0;
}

tl::expected<void, std::string> copy_and_swap(platform::System& system, const fs::path& mount,
                                              const std::vector<std::string>& apps,
                                              const fs::path& install_dir,
                                              const KeepBackups& keep_backups) {
  std::vector<Copied> copies;
  auto discard_copies = [&copies] {
    for (const Copied& copy : copies) remove_tree(copy.staging);
  };
  for (const std::string& app : apps) {
    const fs::path source = mount / app;
    std::error_code ec;
    const auto status = fs::symlink_status(source, ec);
    if (ec || status.type() == fs::file_type::not_found) {
      discard_copies();
      return tl::unexpected(app + " is missing in the package");
    }
    if (status.type() != fs::file_type::directory || !safe_name(app)) {
      discard_copies();
      return tl::unexpected(app + " is not an application bundle");
    }
    const fs::path staging = staging_path(install_dir, app);
    remove_tree(staging);
    copies.push_back({staging, install_dir / app});
    if (auto copied = system.copy_bundle(source, staging); !copied) {
      discard_copies();
      return tl::unexpected(copied.error());
    }
  }
  pause_point("staging");

  std::vector<Swapped> swapped;
  if (int error = swap_in(copies, swapped); error != 0) {
    roll_back(swapped);
    discard_copies();
    return tl::unexpected("Install failed, previous version restored: " + errno_text(error));
  }
  std::vector<fs::path> replaced;
  for (const Swapped& entry : swapped) {
    if (entry.had_previous) replaced.push_back(entry.target);
  }
  if (keep_backups) keep_backups(replaced);
  for (const fs::path& target : replaced) remove_tree(backup_path(target));
  return {};
}

}  // namespace

fs::path staging_path(const fs::path& install_dir, const std::string& app) {
  return install_dir / ("." + app + ".kavelo-new");
}

fs::path backup_path(const fs::path& target) {
  return target.parent_path() / ("." + target.filename().string() + ".kavelo-old");
}

tl::expected<void, std::string> install(platform::System& system, const fs::path& package,
                                        const std::vector<std::string>& apps,
                                        const fs::path& install_dir,
                                        const KeepBackups& keep_backups) {
  std::error_code ec;
  fs::create_directories(install_dir, ec);
  if (ec) return tl::unexpected("Cannot create " + install_dir.string() + ": " + ec.message());

  // What an interrupted earlier run may have left: this image still attached, and empty
  // mount points (non-empty ones are left alone).
  if (auto devices = system.attached_devices(package)) {
    for (const std::string& device : *devices) (void)system.detach_image(device);
  }
  auto cache = state::cache_dir();
  if (!cache) return tl::unexpected(cache.error());
  for (fs::directory_iterator it(*cache, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("mnt-")) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
  ec.clear();

  auto uuid = random_uuid();
  if (!uuid) return tl::unexpected(uuid.error());
  const fs::path mount = *cache / ("mnt-" + *uuid);
  fs::create_directories(mount, ec);
  if (ec) return tl::unexpected(ec.message());
  if (auto attached = system.attach_image(package, mount); !attached) {
    fs::remove(mount, ec);
    return tl::unexpected(attached.error());
  }

  auto placed = copy_and_swap(system, mount, apps, install_dir, keep_backups);
  (void)system.detach_image(mount.string());
  fs::remove(mount, ec);
  return placed;
}

}  // namespace kavelo::installer::macos
