#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "installer/busy.hpp"
#include "platform/shell.hpp"
#include "release/file_list.hpp"
#include "release/manifest.hpp"
#include "state/records.hpp"

// The signed file lists of installed and kept versions, beside the registry:
//   <data dir>/file-lists/<product id>/<version>.json   the list's canonical text
namespace kavelo::installer {

// The answer for a version without a kept list: installed before lists existed, from a
// release without one, or found by detection. The interface and the CLI translate by it.
inline constexpr std::string_view no_file_list = "No file list for this version.";

// A link from a signed manifest (a file list's, a patch's) as a full URL: "https://" and
// "http://" links as they are; others relative to the catalog origin in static mode, as the
// package URL is, and to the origin (scheme, host and port) of the package URL otherwise.
std::string release_link(const std::string& link, const std::string& package_url);

// The release's file list, downloaded through the package cache (same resume, retries and
// digest rule, without progress events of its own: it is small beside the package), its size
// and digest checked before it is read. nullopt when the manifest names none.
tl::expected<std::optional<FileList>, std::string> fetch_file_list(platform::Shell& shell,
                                                                   const Manifest& manifest,
                                                                   const std::string& package_url,
                                                                   const CancelFlag& cancel);

// The kept list of that version, when there is one that reads.
std::optional<FileList> kept_file_list(const std::string& product_id, const std::string& version);

// After a placement of `version`: keeps its list, or removes a kept list of that version when
// the release has none (it would describe another build), then prunes by the registry's
// record. Failures only cost verifying.
void keep_file_list(const std::string& product_id, const std::string& version,
                    const std::optional<FileList>& list);

// Removes the product's lists of versions that `record` neither has installed nor keeps as
// its previous version; all of them without a record.
void prune_file_lists(const std::string& product_id, const std::optional<Installed>& record);

}  // namespace kavelo::installer
