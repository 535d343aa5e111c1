#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "common/unique_fd.hpp"

// Removal of the trees the launcher makes (bundles it placed, their staging copies and
// backups, extracted disk images). Bundles often hold folders that are read-only to their
// owner, and copies keep those modes, so every folder is made writable before its entries go.
namespace kavelo::files {

// Removes a tree without following symbolic links (a link is removed, never what it names),
// making each folder inside it owner-writable first. A missing path is not an error. The
// error names the path that failed and the system's reason ("<path>: <reason>").
tl::expected<void, std::string> remove_tree(const std::filesystem::path& path);

// Removes what is inside the folder, the same way, and keeps the folder itself (made
// owner-writable). A link in place of the folder is refused, not followed.
tl::expected<void, std::string> empty_folder(const std::filesystem::path& folder);

// The folder holding `path`, opened (following links on the way), and the last component's
// name; "." and ".." are refused.
tl::expected<std::pair<UniqueFd, std::string>, std::string> open_parent(
    const std::filesystem::path& path);

// The names in an open folder, without "." and ".."; `error` is set when it cannot be read to
// its end. The descriptor stays open and keeps its position.
std::vector<std::string> folder_entries(int dir_fd, int& error);

}  // namespace kavelo::files
