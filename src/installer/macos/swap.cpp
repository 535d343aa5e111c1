/*
 * Swaps staged bundles into place one at a time, using a single exchange step where the file
 * system supports it and two renames otherwise. swap_in records each success in the caller's list,
 * so roll_back can undo them newest first. After full success, drop_backups deletes the displaced
 * bundles. A process-wide atomic lets tests make every exchange fail with a chosen error.
 */
#include "installer/macos/swap.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <cerrno>

#include "common/tree_removal.hpp"
#include "installer/macos/install.hpp"
#include "installer/pause.hpp"

namespace kavelo::installer::macos {
namespace {

namespace fs = std::filesystem;

// Zero means the real exchange runs; any other value is returned by exchange as its error.
std::atomic<int> refused_exchange{0};

// What a file system or kernel without the exchange answers.
bool exchange_unsupported(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

int move(const fs::path& from, const fs::path& to) {
  // Reads errno right after the failed call, before anything else can change it.
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

bool present(const fs::path& path) {
  std::error_code ec;
  // A link counts as present without being followed. A status error counts as absent.
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

}  // namespace

int exchange(const fs::path& a, const fs::path& b) {
  if (int refused = refused_exchange.load(); refused != 0) return refused;
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

void refuse_exchange_for_tests(int error) {
  refused_exchange.store(error);
}

int replace_in_place(const fs::path& incoming, const fs::path& target, const fs::path& displaced) {
  const int exchanged = exchange(incoming, target);
  // After a successful exchange the target already holds the new bundle. If moving the old one
  // aside fails, a second exchange restores both names.
  if (exchanged == 0) {
    // `incoming` now names what was at the target.
    if (int error = move(incoming, displaced); error != 0) {
      (void)exchange(incoming, target);
      return error;
    }
    return 0;
  }
  // Any error other than a missing exchange is a real failure and ends here with nothing moved.
  if (!exchange_unsupported(exchanged)) return exchanged;
  // In this fallback the target name is briefly empty between the two renames. If the second
  // rename fails, the old bundle is moved back.
  if (int error = move(target, displaced); error != 0) return error;
  if (int error = move(incoming, target); error != 0) {
    (void)move(displaced, target);
    return error;
  }
  return 0;
}

int swap_in(const std::vector<Staged>& staged, std::vector<Swapped>& swapped) {
  for (const Staged& copy : staged) {
    // Presence is read before swapping, so roll_back knows whether to restore a backup or only
    // delete.
    Swapped entry{copy.target, present(copy.target)};
    int error = 0;
    if (entry.had_previous) {
      const fs::path backup = backup_path(copy.target);
      (void)files::remove_tree(backup);
      error = replace_in_place(copy.staging, copy.target, backup);
    } else {
      error = move(copy.staging, copy.target);
    }
    if (error != 0) {
      // swapped holds only the successful entries. The failed entry moved nothing and needs no
      // undoing.
      roll_back(swapped);
      swapped.clear();
      return error;
    }
    swapped.push_back(std::move(entry));
    pause_point("swap");
  }
  return 0;
}

void roll_back(const std::vector<Swapped>& swapped) {
  for (auto it = swapped.rbegin(); it != swapped.rend(); ++it) {
    if (!it->had_previous) {
      (void)files::remove_tree(it->target);
      continue;
    }
    // The new bundle steps aside under the staging name, which the swap left free.
    const fs::path aside = staging_path(it->target.parent_path(), it->target.filename().string());
    (void)files::remove_tree(aside);
    // The backup goes back into the target and the new bundle moves to the aside name, which is
    // then deleted. If the exchange fails, the new bundle stays in place.
    if (replace_in_place(backup_path(it->target), it->target, aside) == 0) {
      (void)files::remove_tree(aside);
    }
  }
}

void drop_backups(const std::vector<Swapped>& swapped) {
  for (const Swapped& entry : swapped) {
    if (entry.had_previous) (void)files::remove_tree(backup_path(entry.target));
  }
}

}  // namespace kavelo::installer::macos
