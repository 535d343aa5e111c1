#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace kavelo::installer {

// One node of a release's bundles. Paths are relative to the install directory, use "/" and
// start with the bundle name ("Notes.app/Contents/Info.plist"); the bundle folders themselves
// are entries.
struct FileEntry {
  enum class Kind { folder, file, link };

  std::string path;
  Kind kind = Kind::folder;
  std::uint64_t size = 0;   // files only
  std::string sha256;       // files only: 64 lower-case hexadecimal digits
  bool executable = false;  // files only: the owner's execute bit
  std::string target;       // links only: the link's text, never followed

  bool operator==(const FileEntry&) const = default;
};

// Every node of a release's bundles, sorted bytewise by path, each path once.
struct FileList {
  std::vector<FileEntry> entries;

  bool operator==(const FileList&) const = default;
};

// The list is read before the tree it describes, so everything in it is bounded.
inline constexpr std::size_t max_list_bytes = 256u << 20;
inline constexpr std::size_t max_list_entries = 1'000'000;
inline constexpr std::size_t max_list_path_bytes = 1024;  // macOS's PATH_MAX
inline constexpr std::size_t max_list_name_bytes = 255;   // one path component
inline constexpr std::size_t max_list_depth = 128;        // components in one path

// The canonical text: {"format":1,"entries":[...]} without white space, each entry's members
// in the order path, kind, then size, sha256, executable for files or target for links.
// parse_file_list(file_list_text(list)) == list for every list parse_file_list accepts.
std::string file_list_text(const FileList& list);

// Strict reading: one JSON object of format 1; no unknown or misplaced member; every path
// within the bounds above, without empty, "." or ".." components, a leading "/" or a NUL;
// entries sorted and unique; every entry but a bundle folder inside a listed folder, and each
// bundle a folder. The error names the fault and, where there is one, the entry's path.
tl::expected<FileList, std::string> parse_file_list(std::string_view text);

// The list of the given bundles as they are now: bundle name -> the bundle folder itself (an
// installed bundle or one being built in staging). Files are hashed in parallel across the
// cores; links are recorded, never followed. Fails on a missing bundle, a node that is neither
// folder, file nor link, a name that is not UTF-8 or a tree beyond the bounds above.
tl::expected<FileList, std::string> list_bundles(
    const std::map<std::string, std::filesystem::path>& bundles);

// How a tree differs from its list, each as paths relative to the install directory, sorted.
struct FileDamage {
  std::vector<std::string> missing;  // listed but absent
  std::vector<std::string> changed;  // present with another kind, size, mode, content or target
  std::vector<std::string> extra;    // present but not listed

  bool intact() const { return missing.empty() && changed.empty() && extra.empty(); }
  bool operator==(const FileDamage&) const = default;
};

// Compares the given bundles (as for list_bundles) with a list. Listed entries of a bundle
// not given are missing. A file whose size already differs is not hashed; the others are
// hashed in parallel. Fails only when a present node cannot be read.
tl::expected<FileDamage, std::string> compare_bundles(
    const FileList& expected, const std::map<std::string, std::filesystem::path>& bundles);

}  // namespace kavelo::installer
