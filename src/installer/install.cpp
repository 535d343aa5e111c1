/*
 * Installs, updates or repairs one product and reports the outcome. The install and
 * install_version entry points check their arguments, then go through install_command.
 * install_command marks the product busy, reads the settings, runs run_install, clears the busy
 * mark, and then sends the final progress event and the server report. run_install resolves the
 * release from the catalog or the account server and checks the signature, the manifest and the
 * url, in that order. An update with nothing newer stops there. Otherwise it fetches the file
 * list, tries a patch update, and falls back to downloading and placing the full package.
 */
#include "installer/install.hpp"

#include <curl/curl.h>

#include <iostream>
#include <memory>

#include "api/api.hpp"
#include "catalog/catalog.hpp"
#include "catalog/origin.hpp"
#include "catalog/product_releases.hpp"
#include "catalog/release.hpp"
#include "command/args.hpp"
#include "common/json_document.hpp"
#include "installer/busy.hpp"
#include "installer/commands.hpp"
#include "installer/delta_update.hpp"
#include "installer/download.hpp"
#include "installer/file_lists.hpp"
#include "installer/placement.hpp"
#include "installer/progress.hpp"
#include "installer/report.hpp"
#include "installer/rollback.hpp"
#include "release/manifest.hpp"
#include "release/signature.hpp"
#include "release/version.hpp"
#include "state/files.hpp"

namespace kavelo::installer {
namespace {

namespace fs = std::filesystem;

// Shared by resolve and run_install, so a version the catalog lacks and a version the signed
// manifest contradicts give the same message.
ApiError version_not_available(const std::string& version) {
  return ApiError::local("Version " + version + " is not available for this system.");
}

// The three members of a release record the installer reads; absent or not a string is "".
struct ReleaseRecord {
  std::string url;
  std::string manifest;
  std::string signature;
};

std::string node_text(const json::Node& object, std::string_view name) {
  return std::string(object.member(name).string().value_or(""));
}

// Percent-encodes a path segment or query value, so that an id cannot change the request.
std::string escaped(const std::string& text) {
  // curl_easy_escape returns a buffer that only curl_free may release, and the unique_ptr frees it
  // on every path. A null result becomes an empty string.
  std::unique_ptr<char, decltype(&curl_free)> out(
      curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())), curl_free);
  return out ? std::string(out.get()) : std::string();
}

tl::expected<ReleaseRecord, ApiError> resolve(command::Context& context,
                                              const std::string& product_id,
                                              const Settings& settings,
                                              const std::optional<std::string>& version) {
  // With a catalog origin configured, the release comes from the catalog's product list. Otherwise
  // it comes from the account server, which cannot pick a version.
  if (catalog::base_url()) {
    auto loaded = catalog::load();
    if (!loaded) return tl::unexpected(loaded.error());
    json::Node product;
    // Takes the first entry whose id matches. When none matches, product stays default-constructed
    // and present() is false.
    for (const json::Node& entry : loaded->catalog.root().member("products").items()) {
      if (entry.member("id").string() == product_id) {
        product = entry;
        break;
      }
    }
    if (!product.present()) return tl::unexpected(ApiError::local("Unknown product."));
    // A requested version is looked up by name. Otherwise the best release for the settings'
    // channel is chosen.
    const json::Node release = version ? catalog::release_named(product, *version)
                                       : catalog::best_release(product, settings.channel);
    // The version-specific message is tested first, so a named version that is missing never gets
    // the generic text.
    if (!release.present() && version) {
      return tl::unexpected(version_not_available(*version));
    }
    if (!release.present()) {
      return tl::unexpected(ApiError::local("No release is available for this system."));
    }
    // Only the url is made absolute. The manifest and signature stay as received text, because the
    // signature check in run_install works on that exact text.
    return ReleaseRecord{catalog::absolute(node_text(release, "url")),
                         node_text(release, "manifest"), node_text(release, "signature")};
  }
  // The account server's release lookup takes no version.
  if (version) return tl::unexpected(ApiError::local(catalog::no_version_choice));
  // The product id and the channel are both escaped, and os and arch are fixed. For example, id "a
  // b" on channel "beta" gives /v1/products/a%20b/release?os=macos&arch=arm64&channel=beta.
  const std::string path = "/v1/products/" + escaped(product_id) +
                           "/release?os=macos&arch=arm64&channel=" + escaped(settings.channel);
  auto reply = api::call(context.api, "GET", path, std::nullopt);
  if (!reply) return tl::unexpected(reply.error());
  return ReleaseRecord{json::text_of(*reply, "url"), json::text_of(*reply, "manifest"),
                       json::text_of(*reply, "signature")};
}

// An update to a release no newer than the installed one on the same channel has nothing to do.
std::optional<std::string> already_current(const std::string& product_id, const std::string& action,
                                           const Manifest& manifest) {
  // Only an update can stop early; install and repair always proceed, even to the installed
  // version.
  if (action != "update") return std::nullopt;
  auto record = state::installed_record(product_id);
  // With no record, or with a different channel, the version comparison is skipped, so a channel
  // switch proceeds even to a lower version.
  if (!record || record->channel != manifest.channel) return std::nullopt;
  // For example, with 1.2.0 installed, a 1.3.0 manifest compares greater and proceeds. A 1.2.0 or
  // 1.1.0 manifest returns "1.2.0", which run_install replies as its result.
  if (compare_versions(manifest.version, record->version) > 0) return std::nullopt;
  return record->version;
}

void log_fallback(const std::string& product_id, const std::string& why) {
  std::cerr << "kavelo: update of " << product_id << " by patch not possible (" << why
            << "); downloading the full package\n";
}

}  // namespace

tl::expected<std::string, ApiError> run_install(command::Context& context,
                                                const std::string& product_id,
                                                const std::string& action, const Settings& settings,
                                                const CancelFlag& cancel,
                                                const std::optional<std::string>& version) {
  auto& shell = context.platform.shell;
  // The first progress event goes out before the release lookup, with no counts and no text.
  emit(shell, product_id, "resolving", 0, 0, "");
  auto release = resolve(context, product_id, settings, version);
  if (!release) return tl::unexpected(release.error());

  // The signature is checked over the manifest text before that text is parsed or any field in it
  // is used.
  if (!verify_release_sig(release->manifest, release->signature)) {
    return tl::unexpected(
        ApiError::local("Release signature is invalid. The package was not installed."));
  }
  auto manifest = parse_manifest(release->manifest);
  if (!manifest) return tl::unexpected(ApiError::local(manifest.error()));
  // verify_manifest ties the manifest to product_id, so a genuinely signed manifest of another
  // product is refused here.
  if (auto fits = verify_manifest(*manifest, product_id); !fits) {
    return tl::unexpected(ApiError::local(fits.error()));
  }
  // The signed manifest, not the catalog's listing, says which version the package is.
  if (version && manifest->version != *version) {
    return tl::unexpected(version_not_available(*version));
  }
  // The url is checked only after the manifest is proven genuine, and before any request is made
  // to it.
  if (!download_url_allowed(release->url)) {
    return tl::unexpected(ApiError::local("insecure download url"));
  }
  // When the installed version is current, that version is returned without any download, and
  // install_command still treats it as a successful install.
  if (auto current = already_current(product_id, action, *manifest)) return *current;

  // The list first: it is small, and a release whose list is not genuine installs nothing.
  auto file_list = fetch_file_list(shell, *manifest, release->url, cancel);
  // A failed fetch ends the run. An empty result is not an error; it only rules out the patch path
  // below.
  if (!file_list) return tl::unexpected(ApiError::local(file_list.error()));

  // An update downloads only what changed when it can; any failure there that would not end a
  // full update as well falls back to the full package.
  if (action == "update" && *file_list) {
    auto patched = update_by_patch(context, *manifest, release->url, **file_list, settings, cancel);
    if (patched) {
      // After a successful patch, the list is stored under the new version, just as after a full
      // placement below, and the reply comes without a package download.
      keep_file_list(product_id, manifest->version, *file_list);
      return manifest->version;
    }
    if (patched.error().final) return tl::unexpected(patched.error().error);
    log_fallback(product_id, patched.error().error.message);
  }

  // The download gets the product id, the url, the manifest's package entry and the cancel flag.
  // Its result is a local path, which is removed after placement.
  auto package = download(shell, {product_id, release->url, manifest->package, cancel});
  if (!package) return tl::unexpected(ApiError::local(package.error()));

  emit(shell, product_id, "installing", 0, 0, "");
  // An interrupted going back is finished first, so that the bundles placement replaces are
  // the version the record names. When it cannot be, placement keeps nothing.
  (void)finish_going_back(context, product_id);
  // Placement errors are already ApiError values and pass through unchanged. The package file is
  // removed only after a successful placement.
  if (auto placed = place(context, *package, *manifest, settings); !placed) {
    return tl::unexpected(placed.error());
  }
  keep_file_list(product_id, manifest->version, *file_list);
  std::error_code ec;
  // A failure to remove the package is ignored through ec and does not affect the reply.
  fs::remove(*package, ec);
  return manifest->version;
}

command::Reply install_command(command::Context& context, const std::string& product_id,
                               const std::string& action,
                               const std::optional<std::string>& version) {
  // The refusal happens before any event is sent or any setting is read, so a product already
  // marked busy sees no extra progress.
  if (!mark_busy(product_id)) {
    return command::fail_local(std::string(product_busy_text));
  }
  // Each run takes a new cancel flag for this product, which is passed to the file-list, patch and
  // download steps.
  const CancelFlag cancel = fresh_cancel_flag(product_id);
  const Settings settings = state::read_json<Settings>(state::settings_file);

  auto installed = run_install(context, product_id, action, settings, cancel, version);
  // clear_busy follows run_install directly, so the product is free again before the final event
  // and report go out.
  clear_busy(product_id);

  auto& shell = context.platform.shell;
  if (installed) {
    emit(shell, product_id, "done", 0, 0, *installed);
    report(context.api, product_id, *installed, settings.channel, "installed", action,
           std::nullopt);
    return Json(*installed);
  }
  // Cancellation is recognised only by the message text "cancelled". It gets its own event and no
  // failure report.
  if (installed.error().message == "cancelled") {
    emit(shell, product_id, "cancelled", 0, 0, "");
  } else {
    emit(shell, product_id, "error", 0, 0, installed.error().message);
    report(context.api, product_id, std::nullopt, settings.channel, "failed", action,
           installed.error().message);
  }
  return command::fail(installed.error());
}

// Only "install", "update" and "repair" are accepted. Anything else is refused before the busy
// mark or any event.
command::Reply install(const command::Call& call, command::Context& context) {
  auto product_id = command::args::string(call, "productId");
  if (!product_id) return tl::unexpected(product_id.error());
  auto action = command::args::string(call, "action");
  if (!action) return tl::unexpected(action.error());
  if (*action != "install" && *action != "update" && *action != "repair") {
    return command::fail_local("bad action");
  }
  return install_command(context, *product_id, *action, std::nullopt);
}

// The action is always "install", so already_current never stops a chosen version, even when it
// matches the installed one.
command::Reply install_version(const command::Call& call, command::Context& context) {
  auto product_id = command::args::string(call, "productId");
  if (!product_id) return tl::unexpected(product_id.error());
  auto version = command::args::string(call, "version");
  if (!version) return tl::unexpected(version.error());
  // Refused before anything starts, so nothing changes and no event is sent.
  if (!catalog::base_url()) return command::fail(ApiError::local(catalog::no_version_choice));
  return install_command(context, *product_id, "install", *version);
}

}  // namespace kavelo::installer
