#pragma once

#include "command/call.hpp"
#include "command/context.hpp"
#include "common/json_document.hpp"

namespace kavelo::catalog {

// What naming a version answers in server mode: the account server's release lookup takes none.
inline constexpr const char* no_version_choice =
    "This catalog does not offer a choice of versions.";

// The releases of a catalog product made for this computer, on every channel, newest version
// first; of releases with the same version text only the last listed, the one `install_version`
// would install. Each as `prepared_release` writes it.
Json releases_for_this_computer(json::Node product);

// Command "product_releases" (pool): the list above for "productId", so that the interface can
// offer every release, not only the catalog's best one. In server mode the account server names
// no versions, so it answers the same error as `install_version` there.
command::Reply product_releases(const command::Call& call, command::Context& context);

}  // namespace kavelo::catalog
