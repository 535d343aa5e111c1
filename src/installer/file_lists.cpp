/*
 * Stores, fetches and prunes the signed file lists kept per product and version under the data
 * folder, and resolves release links into full URLs. fetch_file_list downloads a list through the
 * package cache as a quiet job and deletes the cache copy. It then checks the size and digest of
 * the bytes actually read before parsing them. keep_file_list writes or removes a version's list,
 * then prune_file_lists keeps only the lists for the record's installed and kept versions. Product
 * ids and versions must pass safe_name before any path is built from them.
 */
#include "installer/file_lists.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <system_error>
#include <vector>

#include "catalog/catalog.hpp"
#include "catalog/origin.hpp"
#include "common/files.hpp"
#include "common/tree_removal.hpp"
#include "installer/download.hpp"
#include "release/digest.hpp"
#include "release/names.hpp"
#include "state/dirs.hpp"
#include "state/files.hpp"

namespace kavelo::installer {
namespace {

namespace fs = std::filesystem;

// Yields nullopt when the id fails safe_name or the data folder is unavailable; every caller then
// does nothing.
std::optional<fs::path> product_lists_dir(const std::string& product_id) {
  if (!safe_name(product_id)) return std::nullopt;
  auto data = state::data_dir();
  if (!data) return std::nullopt;
  return *data / "file-lists" / product_id;
}

// For example, version "2.1.0" is stored as "2.1.0.json".
std::string list_file_name(const std::string& version) {
  return version + ".json";
}

// Versions come from signed manifests, but they still name a file here.
std::optional<fs::path> list_path(const std::string& product_id, const std::string& version) {
  auto dir = product_lists_dir(product_id);
  if (!dir || !safe_name(version)) return std::nullopt;
  return *dir / list_file_name(version);
}

}  // namespace

std::string release_link(const std::string& link, const std::string& package_url) {
  if (link.starts_with("https://") || link.starts_with("http://")) return link;
  if (catalog::base_url()) return catalog::absolute(link);
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  const std::string rooted = "/" + link;
  char* joined = nullptr;
  if (!url || curl_url_set(url.get(), CURLUPART_URL, package_url.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, rooted.c_str(), 0) != CURLUE_OK ||
      curl_url_get(url.get(), CURLUPART_URL, &joined, 0) != CURLUE_OK) {
    return link;  // not a URL: refused by the download URL rule
  }
  std::string out(joined);
  curl_free(joined);
  return out;
}

tl::expected<std::optional<FileList>, std::string> fetch_file_list(platform::Shell& shell,
                                                                   const Manifest& manifest,
                                                                   const std::string& package_url,
                                                                   const CancelFlag& cancel) {
  // A manifest without a list is a success with nullopt, not an error.
  if (!manifest.files) return std::nullopt;
  const RemoteFile& remote = *manifest.files;
  // The declared size is checked before anything is downloaded.
  if (remote.size > max_list_bytes)
    return tl::unexpected(std::string("The file list is too large."));
  const std::string url = release_link(remote.url, package_url);
  if (!download_url_allowed(url)) return tl::unexpected(std::string("insecure download url"));

  const Package as_package{"json", remote.sha256, remote.size};
  // The trailing true marks the job quiet, so no progress events are emitted for the list.
  auto cached = download(shell, {manifest.product_id, url, as_package, cancel, true});
  if (!cached) return tl::unexpected(cached.error());
  auto text = files::read_regular_file(*cached, max_list_bytes);
  std::error_code ec;
  // The cache copy is removed whether or not it could be read, so a later fetch downloads the list
  // again.
  fs::remove(*cached, ec);
  if (!text) return tl::unexpected(text.error());
  // A complete cache file is reused unchecked, so the bytes read are the ones checked.
  if (text->size() != remote.size || !same_digest(sha256_bytes(*text), remote.sha256)) {
    return tl::unexpected(
        std::string("Downloaded file is corrupted (checksum mismatch). Try again."));
  }
  auto list = parse_file_list(*text);
  if (!list) return tl::unexpected(list.error());
  return std::optional<FileList>(std::move(*list));
}

// Any failure (unsafe name, unreadable file, parse error) gives nullopt, without telling them
// apart.
std::optional<FileList> kept_file_list(const std::string& product_id, const std::string& version) {
  auto path = list_path(product_id, version);
  if (!path) return std::nullopt;
  auto text = files::read_regular_file(*path, max_list_bytes);
  if (!text) return std::nullopt;
  auto list = parse_file_list(*text);
  if (!list) return std::nullopt;
  return std::move(*list);
}

void keep_file_list(const std::string& product_id, const std::string& version,
                    const std::optional<FileList>& list) {
  auto path = list_path(product_id, version);
  if (!path) return;
  std::error_code ec;
  if (list) {
    // Errors from creating the folder and replacing the file are ignored.
    fs::create_directories(path->parent_path(), ec);
    (void)files::replace_file(*path, file_list_text(*list));
  } else {
    fs::remove(*path, ec);
  }
  // Pruning goes by the registry record as it is now. If the record names neither `version` nor a
  // kept `version`, the list just written is removed again, so this is meant to be called after
  // the registry records the placement.
  prune_file_lists(product_id, state::installed_record(product_id));
}

void prune_file_lists(const std::string& product_id, const std::optional<Installed>& record) {
  auto dir = product_lists_dir(product_id);
  if (!dir) return;
  // Without a record, the product's whole lists folder is removed.
  if (!record) {
    (void)files::remove_tree(*dir);
    return;
  }
  std::vector<std::string> wanted = {list_file_name(record->version)};
  if (record->kept) wanted.push_back(list_file_name(record->kept->version));
  std::error_code ec;
  std::vector<fs::path> unwanted;
  // Iteration stops at the first error. Entries are collected first and removed afterwards, so the
  // folder is not changed while it is being read.
  for (fs::directory_iterator it(*dir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (std::find(wanted.begin(), wanted.end(), name) == wanted.end()) {
      unwanted.push_back(it->path());
    }
  }
  // remove_tree is used because an unwanted entry may be a folder as well as a file.
  for (const fs::path& path : unwanted) (void)files::remove_tree(path);
}

}  // namespace kavelo::installer
