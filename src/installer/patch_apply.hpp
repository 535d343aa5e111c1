#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include <tl/expected.hpp>

#include "release/file_list.hpp"

namespace kavelo::installer {

// What a patch package is applied to and what it must make.
struct PatchJob {
  std::filesystem::path patch;         // the downloaded patch, its digest already checked
  std::filesystem::path base_dir;      // the folder holding the installed bundles
  const FileList* old_list = nullptr;  // the installed version's list, the base checked against it
  const FileList* new_list = nullptr;  // the new release's signed list
  // Bundle name of the new release -> the staging folder to build it in (must not exist).
  std::map<std::string, std::filesystem::path> staging;
  std::function<bool()> cancelled;
};

// Builds the new bundles in their staging folders from the installed ones and the patch.
// Every node is made below a staging folder's descriptor, never through a link, so no name in
// the patch can reach outside. What the new list has and the patch does not touch must be
// unchanged from the old list and is hard-linked from the base (copied where the file system
// refuses); written files are hashed as they are written. The result therefore equals the new
// list, node for node, or the build fails. The caller removes the staging folders on failure.
tl::expected<void, std::string> build_from_patch(const PatchJob& job);

}  // namespace kavelo::installer
