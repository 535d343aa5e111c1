/*
 * Finds, fetches and installs a newer launcher. `updater` builds the endpoint from the settings'
 * channel with its placeholders filled in and insists on https. `check_for_update` reads the JSON
 * manifest into an offer only when its version is newer than this build. `install_update` then
 * takes the folder's lock, downloads the package, verifies its minisign signature before anything
 * is written, unpacks it beside the folder and swaps it in. The two command bodies chain these
 * steps; the install posts a restart that keeps the lock alive until the process is replaced.
 */
#include "background/launcher_update.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <regex>

#include "api/api.hpp"
#include "background/launcher_package.hpp"
#include "catalog/origin.hpp"
#include "common/base64.hpp"
#include "common/identity.hpp"
#include "common/json.hpp"
#include "net/http.hpp"
#include "platform/launcher_process.hpp"
#include "release/version.hpp"
#include "state/files.hpp"

namespace kavelo::background {
namespace {

namespace fs = std::filesystem;

// The update service names this computer the way the maker's update server does.
constexpr std::string_view target_name = "darwin";
constexpr std::string_view arch_name = "aarch64";
constexpr std::string_view bundle_kind = "app";
constexpr auto manifest_limit = std::chrono::seconds(30);
constexpr auto package_limit = std::chrono::minutes(15);
// 512 << 20 is 536870912 bytes (512 MiB), the largest package body the download accepts.
constexpr std::size_t max_package_bytes = 512u << 20;

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes just past the inserted text, so a replacement that itself contains `from`
  // is not expanded again.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Each variable is replaced in its plain form and in its percent-encoded forms with upper- or
// lower-case hex, so "{{arch}}" and "%7B%7Barch%7D%7D" both become "aarch64". A static-mode
// endpoint has no variables and comes back unchanged.
std::string substitute(std::string text) {
  const std::pair<std::string_view, std::string_view> variables[] = {
      {"current_version", identity::version},
      {"target", target_name},
      {"arch", arch_name},
      {"bundle_type", bundle_kind},
  };
  for (const auto& [name, value] : variables) {
    std::string n(name);
    replace_all(text, "{{" + n + "}}", value);
    replace_all(text, "%7B%7B" + n + "%7D%7D", value);
    replace_all(text, "%7b%7b" + n + "%7d%7d", value);
  }
  return text;
}

tl::expected<std::string, std::string> url_scheme(const std::string& url) {
  // The handle is freed by the unique_ptr on every return path below.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed) return tl::unexpected(std::string(curl_url_strerror(CURLUE_OUT_OF_MEMORY)));
  // CURLU_NON_SUPPORT_SCHEME lets a URL with a scheme libcurl cannot fetch still parse, so the
  // caller gets the scheme to reject rather than a parse error.
  if (auto rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
      rc != CURLUE_OK) {
    return tl::unexpected(std::string(curl_url_strerror(rc)));
  }
  char* scheme = nullptr;
  if (auto rc = curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0); rc != CURLUE_OK) {
    return tl::unexpected(std::string(curl_url_strerror(rc)));
  }
  std::string out = scheme;
  // The scheme string is allocated by libcurl and must go back through curl_free.
  curl_free(scheme);
  return out;
}

// A semantic version, with one leading "v" dropped.
std::optional<std::string> semantic_version(std::string text) {
  if (!text.empty() && text.front() == 'v') text.erase(0, 1);
  // Compiled once on first use. Numeric parts have no leading zeros ("01.2.3" fails) and only one
  // "v" is dropped, so "vv1.0.0" fails while "v1.2.3-beta.1" gives "1.2.3-beta.1".
  static const std::regex form(
      R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$)");
  if (!std::regex_match(text, form)) return std::nullopt;
  return text;
}

std::string status_text(std::string_view what, long status) {
  return std::string(what) + std::to_string(status);
}

// Null for a non-object, a missing member or a non-string one; otherwise a pointer into `object`,
// valid only while it lives.
const Json* string_member(const Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? &*it : nullptr;
}

}  // namespace

std::string update_endpoint_template(const std::string& channel) {
  // With a catalog origin, the manifest is a static file beside it; otherwise the account server's
  // route carries the placeholders that `substitute` fills in.
  if (auto origin = catalog::base_url()) return *origin + "/launcher-" + channel + ".json";
  return api::api_url() +
         "/v1/launcher/update/{{target}}/{{arch}}/{{current_version}}?channel=" + channel;
}

tl::expected<Updater, std::string> updater(std::optional<std::string> key_file) {
  Settings settings = state::read_json<Settings>(state::settings_file);
  // Substitution comes first so that the scheme check below judges the final URL.
  std::string endpoint = substitute(update_endpoint_template(settings.channel));
  auto scheme = url_scheme(endpoint);
  if (!scheme) return tl::unexpected(scheme.error());
  if (*scheme != "https") {
    return tl::unexpected("the update endpoint must use a secure protocol (https): " + endpoint);
  }
  auto key = parse_minisign_key(key_file.value_or(KAVELO_UPDATE_PUBLIC_KEY));
  if (!key) return tl::unexpected(key.error());
  return Updater{std::move(endpoint), *key};
}

tl::expected<std::optional<UpdateOffer>, std::string> check_for_update(const Updater& updater) {
  net::HttpRequest request;
  request.url = updater.endpoint;
  request.headers = {{"Accept", "application/json"}};
  request.timeout = manifest_limit;
  auto response = net::client().send(request);
  if (!response) return tl::unexpected(response.error());
  // 204 is tested before the 2xx range so that "no update" is not treated as a body to read.
  if (response->status == 204) return std::nullopt;
  if (response->status < 200 || response->status > 299) {
    return tl::unexpected(status_text("Update request failed with status: ", response->status));
  }
  // Checked after the status, so a failing status is reported as such even when the body was cut
  // short.
  if (!response->complete) return tl::unexpected(response->error);
  // A body that does not parse becomes a null Json, which `string_member` rejects, ending in the
  // "unreadable" error.
  Json manifest = json::parse(response->body).value_or(Json());
  const Json* version = string_member(manifest, "version");
  if (!version) version = string_member(manifest, "name");
  if (!version) return tl::unexpected(std::string("the update manifest is unreadable"));
  auto offered = semantic_version(version->get<std::string>());
  if (!offered)
    return tl::unexpected("the update manifest's version is not valid: " +
                          version->get<std::string>());
  // An equal or older offered version means there is nothing to install.
  if (installer::compare_versions(*offered, identity::version) <= 0) return std::nullopt;

  const Json* source = &manifest;
  std::string platform = std::string(target_name) + "-" + std::string(arch_name);
  // A manifest with a "platforms" object must name this computer's entry (e.g. "darwin-aarch64");
  // without it, "url" and "signature" are read from the top level. The notes always come from the
  // top level.
  if (manifest.contains("platforms") && manifest["platforms"].is_object()) {
    auto it = manifest["platforms"].find(platform);
    if (it == manifest["platforms"].end()) {
      return tl::unexpected("the update manifest has no download for " + platform);
    }
    source = &*it;
  }
  const Json* url = string_member(*source, "url");
  const Json* signature = string_member(*source, "signature");
  if (!url || !signature)
    return tl::unexpected("the update manifest has no download for " + platform);
  const Json* notes = string_member(manifest, "notes");
  return UpdateOffer{*offered, notes ? std::optional(notes->get<std::string>()) : std::nullopt,
                     url->get<std::string>(), signature->get<std::string>()};
}

tl::expected<UpdateLock, std::string> install_update(const Updater& updater,
                                                     const UpdateOffer& offer,
                                                     const fs::path& folder) {
  // The folder is checked before the lock and the download, so nothing is fetched for a folder
  // that is not the launcher's own.
  if (auto own = check_own_folder(folder); !own) return tl::unexpected(own.error());
  // Held from here on; every early return below drops it, releasing the folder for another update.
  auto lock = lock_folder(folder);
  if (!lock) return tl::unexpected(lock.error());

  net::HttpRequest request;
  request.url = offer.url;
  request.headers = {{"Accept", "application/octet-stream"}};
  request.timeout = package_limit;
  request.max_body_bytes = max_package_bytes;
  auto response = net::client().send(request);
  if (!response) return tl::unexpected(response.error());
  if (response->status < 200 || response->status > 299) {
    return tl::unexpected(status_text("Download request failed with status: ", response->status));
  }
  if (!response->complete) return tl::unexpected(response->error);

  // Nothing from the package touches the disk before its signature holds.
  auto signature_file = base64::decode(offer.signature);
  if (!signature_file)
    return tl::unexpected("the update signature is not Base64: " + signature_file.error());
  auto verified = verify_minisign(updater.key, response->body, *signature_file);
  if (!verified) return tl::unexpected(verified.error());

  fs::path staging = folder;
  // For a folder "/opt/kavelo" and process 4242 the staging folder is "/opt/kavelo.new-4242".
  staging += ".new-" + std::to_string(::getpid());
  std::error_code ec;
  // Clears whatever an earlier process with the same pid left there, since `unpack_launcher` needs
  // a target that does not exist; a failure here surfaces through the unpack instead.
  fs::remove_all(staging, ec);
  auto root = unpack_launcher(response->body, staging);
  tl::expected<void, std::string> placed;
  if (!root) {
    placed = tl::unexpected(root.error());
  } else {
    placed = replace_folder(folder, *root);
  }
  // Runs whether the unpack or the swap succeeded or failed, so no staging folder is left behind.
  fs::remove_all(staging, ec);
  if (!placed) return tl::unexpected(placed.error());
  // Returned still held, so the caller can keep other updates out until the restart.
  return std::move(*lock);
}

std::vector<std::string> restart_arguments(const std::vector<std::string>& args) {
  std::vector<std::string> kept;
  for (const auto& arg : args) {
    // Schemes are case-insensitive: "KAVELO:" is a link as well.
    constexpr std::string_view scheme = "kavelo:";
    bool link = arg.size() >= scheme.size() &&
                std::equal(scheme.begin(), scheme.end(), arg.begin(), [](char a, char b) {
                  return a == std::tolower(static_cast<unsigned char>(b));
                });
    if (!link) kept.push_back(arg);
  }
  return kept;
}

command::Reply update_check(const command::Call&, command::Context&) {
  auto client = updater();
  if (!client) return command::fail_local(client.error());
  auto offer = check_for_update(*client);
  // A failed check is reported as an API error with status 0 and code "offline"; the URL and
  // signature of an offer are never passed to the interface.
  if (!offer) return command::fail(ApiError{0, "offline", offer.error()});
  if (!*offer) return Json(nullptr);
  Json reply = Json::object();
  reply["notes"] = (*offer)->notes ? Json(*(*offer)->notes) : Json(nullptr);
  reply["version"] = (*offer)->version;
  return reply;
}

command::Reply update_install(const command::Call&, command::Context& context) {
  auto client = updater();
  if (!client) return command::fail_local(client.error());
  // The manifest is asked again rather than reusing an earlier check's offer.
  auto offer = check_for_update(*client);
  if (!offer) return command::fail_local(offer.error());
  if (!*offer) return command::fail_local("KAVELO is up to date.");
  auto installed = install_update(*client, **offer, platform::launcher_folder());
  if (!installed) return command::fail_local("Launcher update failed: " + installed.error());
  // The restart runs on the main thread before this reply could be delivered, so no reply
  // reaches the interface. The update lock goes with it: another update waits until this
  // process has become the new launcher, instead of swapping the folder under the restart.
  context.platform.shell.post([&shell = context.platform.shell,
                               lock = std::make_shared<UpdateLock>(std::move(*installed))] {
    shell.restart(restart_arguments(platform::process_arguments()));
  });
  return Json(nullptr);
}

}  // namespace kavelo::background
