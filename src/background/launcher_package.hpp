#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

namespace kavelo::background {

// The launcher's program inside its install folder (and inside an update package).
inline constexpr std::string_view launcher_program = "kavelo";

// Unpacks a gzip-compressed tar archive into `target` (which must not exist) without letting
// any entry escape it (no "..", no absolute names, no writing through links). Returns the
// folder that holds the launcher: `target`, or its one top-level folder.
tl::expected<std::filesystem::path, std::string> unpack_launcher(
    std::string_view archive, const std::filesystem::path& target);

// The mark of the launcher's own install folder, which `cmake --install` puts there. Only a
// folder that holds it is ever replaced: the program may also run from a build folder or from
// ~/.local/bin, whose other files are not the launcher's.
inline constexpr std::string_view folder_mark = ".kavelo-launcher";

// Succeeds when `folder` holds the mark as a regular file of its own (not a link); otherwise
// the text says why an update leaves it alone.
tl::expected<void, std::string> check_own_folder(const std::filesystem::path& folder);

// Puts the mark into `folder` (replacing whatever stands under its name).
tl::expected<void, std::string> mark_folder(const std::filesystem::path& folder);

// Holds the update lock of one install folder: an advisory lock on the folder's parent, which
// keeps its identity while the folder itself is swapped. Released when the value goes away or
// the process starts another program (the descriptor closes on exec).
class UpdateLock {
 public:
  explicit UpdateLock(int fd) : fd_(fd) {}
  UpdateLock(UpdateLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UpdateLock& operator=(UpdateLock&& other) noexcept;
  UpdateLock(const UpdateLock&) = delete;
  UpdateLock& operator=(const UpdateLock&) = delete;
  ~UpdateLock();

 private:
  int fd_;
};

// Waits until no other update (in this process or another) works on `folder`, then holds the
// lock: updates share the staging and backup names beside the folder.
tl::expected<UpdateLock, std::string> lock_folder(const std::filesystem::path& folder);

// Puts `replacement` in the place of `folder`, which must be the launcher's own (see
// check_own_folder); the replacement gets the mark too. The old folder is moved aside first and
// put back when the swap fails, so `folder` always holds a whole launcher. The old one is
// removed after.
tl::expected<void, std::string> replace_folder(const std::filesystem::path& folder,
                                               const std::filesystem::path& replacement);

}  // namespace kavelo::background
