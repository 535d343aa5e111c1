#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "signing.hpp"

namespace kavelo::testing {

// The Info.plist of a demo bundle whose program is `executable`, at this version.
std::string bundle_plist(const std::string& executable, const std::string& version);

// The Info.plist of Alpha.app at this version.
std::string alpha_plist(const std::string& version);

// A signed release of Alpha.app at this version: an ISO image under `origin`/packages holding
// the demo program (built in `work`). `padding`: bytes of one more file, for a longer download;
// `read_only`: its Resources folder is read-only to its owner, as in many signed bundles.
// `change` may alter the bundle before it is packed; `patches` are listed in the manifest.
Json alpha_release(const std::filesystem::path& work, const std::filesystem::path& origin,
                   const std::string& version, std::size_t padding = 0, bool read_only = false,
                   const std::function<void(const std::filesystem::path& contents)>& change = {},
                   const std::vector<sign::PatchOption>& patches = {});

// Serves a signed catalog with product "alpha" offering these releases; `serial` (1..59)
// orders catalogs in time. `expires_at`, when not empty, is the catalog's signed expiry.
void publish_alpha(const std::filesystem::path& origin, const Json& releases, int serial,
                   const std::string& expires_at = "");

}  // namespace kavelo::testing
