#pragma once

#include <string>

#include <tl/expected.hpp>

#include "command/context.hpp"
#include "common/api_error.hpp"
#include "installer/busy.hpp"
#include "release/file_list.hpp"
#include "release/manifest.hpp"
#include "state/records.hpp"

namespace kavelo::installer {

// Why an update by patch did not happen. `final` errors end the install as they would end a
// full one (cancelled, the product running); any other one falls back to the full package.
struct DeltaFailure {
  ApiError error;
  bool final = false;
};

// Updates the installed product by the release's patch from its installed version: only when
// the manifest lists one, the installed version's list is kept and the installed bundles match
// it. The patch is downloaded like a package (its size is the events' total), the new bundles
// are built in the staging folders from the installed ones and the patch, every node checked
// against `new_list`, and placed as a package is. On success the caller keeps the new list.
tl::expected<void, DeltaFailure> update_by_patch(command::Context& context,
                                                 const Manifest& manifest,
                                                 const std::string& package_url,
                                                 const FileList& new_list, const Settings& settings,
                                                 const CancelFlag& cancel);

}  // namespace kavelo::installer
