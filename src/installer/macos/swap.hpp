#pragma once

#include <filesystem>
#include <vector>

namespace kavelo::installer::macos {

// A bundle copied next to its place, waiting to be swapped in.
struct Staged {
  std::filesystem::path staging;
  std::filesystem::path target;
};

// A bundle swapped in; the one it replaced, if any, waits under its backup name.
struct Swapped {
  std::filesystem::path target;
  bool had_previous = false;
};

// Swaps each staged copy into its target in order, moving the bundle it replaces to its
// backup name (backup_path). When one swap fails, every bundle already swapped is put back and
// the error number is returned: the targets then hold what they held before.
int swap_in(const std::vector<Staged>& staged, std::vector<Swapped>& swapped);

// Puts back what the swaps replaced, newest first, and removes the bundles they brought in.
void roll_back(const std::vector<Swapped>& swapped);

// Removes the bundles the swaps replaced, once every swap has succeeded.
void drop_backups(const std::vector<Swapped>& swapped);

// Swaps what two paths name in one step (renameat2 RENAME_EXCHANGE). 0 or the error number;
// EINVAL, ENOSYS or EOPNOTSUPP where the file system has no such step.
int exchange(const std::filesystem::path& a, const std::filesystem::path& b);

// Moves `incoming` to `target` and what was at `target` to `displaced` (a free name in the
// same folder). In one exchange where the file system has it, so that `target` always holds a
// complete bundle; otherwise (NFS, FAT, many FUSE file systems) in two renames. On failure
// nothing has moved and the error number is returned.
int replace_in_place(const std::filesystem::path& incoming, const std::filesystem::path& target,
                     const std::filesystem::path& displaced);

// For tests: makes the exchange fail with this error number, as a file system without it does
// (0 gives the system's own answer again).
void refuse_exchange_for_tests(int error);

}  // namespace kavelo::installer::macos
