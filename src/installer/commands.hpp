#pragma once

#include "command/call.hpp"
#include "command/context.hpp"

// Bodies of the installer's commands, grouped by the file that holds them.
namespace kavelo::installer {

// install.cpp: install, update or repair one product ("productId", "action").
command::Reply install(const command::Call& call, command::Context& context);

// install.cpp: installs one named release from the catalog ("productId", "version").
command::Reply install_version(const command::Call& call, command::Context& context);

// rollback.cpp: goes back to the kept version ("productId"); the version left becomes kept.
command::Reply rollback(const command::Call& call, command::Context& context);

// hold.cpp: marks a product as held, which automatic updates pass by ("productId", "held").
command::Reply hold_product(const command::Call& call, command::Context& context);

// kept_space.cpp: the size of each kept version; freeing every kept version.
command::Reply kept_sizes(const command::Call& call, command::Context& context);
command::Reply free_kept(const command::Call& call, command::Context& context);

// uninstall.cpp: removes a product's bundles and, with "deleteData", its data.
command::Reply uninstall(const command::Call& call, command::Context& context);

// launch.cpp: starts a product; asks its applications to quit and waits until they have.
command::Reply launch(const command::Call& call, command::Context& context);
command::Reply quit_product(const command::Call& call, command::Context& context);

// inventory.cpp: the registry with an "intact" flag each; the size of each product's bundles.
command::Reply installed(const command::Call& call, command::Context& context);
command::Reply app_sizes(const command::Call& call, command::Context& context);

// verify.cpp: compares an installed product's bundles with its release's kept file list
// ("productId"): {"missing", "changed", "extra"}, paths relative to the install folder.
command::Reply verify_product(const command::Call& call, command::Context& context);

// cache.cpp: the download cache.
command::Reply cancel_install(const command::Call& call, command::Context& context);
command::Reply clear_cache(const command::Call& call, command::Context& context);
command::Reply cache_size(const command::Call& call, command::Context& context);

// detect.cpp: records products whose bundles were placed without the launcher.
command::Reply detect_installed(const command::Call& call, command::Context& context);

}  // namespace kavelo::installer
