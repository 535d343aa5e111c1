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

// Trees are removed with files::remove_tree (common/tree_removal.hpp).

}  // namespace kavelo::platform::linux_desktop
