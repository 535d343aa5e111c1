#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "background/launcher_package.hpp"
#include "background/minisign.hpp"
#include "command/call.hpp"
#include "command/context.hpp"

namespace kavelo::background {

// Where to ask for a launcher update and which key its packages must be signed with.
struct Updater {
  std::string endpoint;  // with the {{...}} variables already replaced
  MinisignKey key;
};

// A newer launcher on offer for this computer.
struct UpdateOffer {
  std::string version;  // without a leading "v"
  std::optional<std::string> notes;
  std::string url;
  std::string signature;  // Base64 of a minisign signature file
};

// The endpoint text from the settings' channel: beside the catalog in static mode, on the
// account server otherwise; the variables are still in it.
std::string update_endpoint_template(const std::string& channel);

// Reads the settings and builds the updater with the built-in key (or `key_file`, the Base64
// text of a minisign public-key file). The endpoint must be an https URL.
tl::expected<Updater, std::string> updater(std::optional<std::string> key_file = std::nullopt);

// Asks the endpoint; nothing when it answers 204 or offers no newer version.
tl::expected<std::optional<UpdateOffer>, std::string> check_for_update(const Updater& updater);

// Downloads the offer's package, checks its signature, unpacks it and puts it in the place of
// `folder`, which must be the launcher's own install folder (nothing is fetched otherwise). An
// update of the same folder already under way is waited for. On any failure `folder` is left as
// it was; on success the folder's update lock comes back, to be held until the restart.
tl::expected<UpdateLock, std::string> install_update(const Updater& updater,
                                                     const UpdateOffer& offer,
                                                     const std::filesystem::path& folder);

// The arguments the launcher restarts with: its own, less the kavelo: links it was started with,
// which were handled once already.
std::vector<std::string> restart_arguments(const std::vector<std::string>& args);

// Bodies of launcher_update_check and launcher_update_install.
command::Reply update_check(const command::Call& call, command::Context& context);
command::Reply update_install(const command::Call& call, command::Context& context);

}  // namespace kavelo::background
