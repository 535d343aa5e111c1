#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <tl/expected.hpp>

// The maker's side of patch packages (release/patch_format.hpp describes the format).
namespace kavelo::sign {

struct PatchSummary {
  std::size_t deltas = 0;   // files sent as zstd patch-from deltas
  std::size_t wholes = 0;   // files sent whole
  std::size_t others = 0;   // folders, links and removals
  std::uint64_t bytes = 0;  // size of the patch file
};

// Writes the patch from the bundles `apps` in `old_root` to those in `new_root` into `out`
// (replaced whole, never half-written). A changed file goes as a delta against the old file of
// the same path when both fit one bounded window, otherwise whole; a file whose mode changed
// goes too. The same inputs always give the same bytes.
tl::expected<PatchSummary, std::string> make_patch(const std::filesystem::path& old_root,
                                                   const std::filesystem::path& new_root,
                                                   const std::vector<std::string>& apps,
                                                   const std::filesystem::path& out);

}  // namespace kavelo::sign
