#pragma once

#include <filesystem>
#include <string>

#include <tl/expected.hpp>

namespace kavelo::platform::linux_desktop {

// Copies `source` (a folder, file or symbolic link) to `destination` with its symbolic links
// as links, its modes and its modification times; missing parents of `destination` are made,
// and an existing folder there is merged into. Symbolic links inside the source are never
// followed. Device files, pipes and sockets are refused. The error names the path and the
// system error ("<path>: <reason>").
tl::expected<void, std::string> copy_tree(const std::filesystem::path& source,
                                          const std::filesystem::path& destination);

// Moves `source` (a folder, file or symbolic link) to `destination`, a name that must not exist
// yet, by one rename: everything in it stays exactly as it is. A folder without write
// permission for its owner is given it for the move (a folder moved to another parent needs
// it) and gets its mode back afterwards. Fails with the system's error number (EXDEV across
// file systems) and nothing moved.
tl::expected<void, int> move_tree(const std::filesystem::path& source,
                                  const std::filesystem::path& destination);

// Tests only: while set, move_tree fails with EXDEV as between two file systems.
void refuse_moves_for_tests(bool refuse);

// Trees are removed with files::remove_tree (common/tree_removal.hpp).

}  // namespace kavelo::platform::linux_desktop
