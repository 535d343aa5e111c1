/*
 * Stores the last accepted catalog and its signature as one JSON record in the data directory.
 * cache_to_text and cache_from_text convert between a Cached and that record, and read_cache reads
 * it under a size bound. replace_cache serialises outside the lock, then rereads the file and
 * writes under cache_write_lock, so its keep-or-replace check and the write do not interleave with
 * another replace_cache call in this process.
 */
#include "catalog/cache.hpp"

#include <mutex>

#include "common/json.hpp"
#include "common/json_document.hpp"
#include "state/dirs.hpp"
#include "state/files.hpp"

namespace kavelo::catalog {
namespace {

// A catalog of a few thousand products is tens of megabytes; escaping can double that.
constexpr std::size_t max_cache_bytes = 256u << 20;

// Taken only by replace_cache; plain read_cache calls take no lock.
std::mutex cache_write_lock;

}  // namespace

tl::expected<std::string, std::string> cache_to_text(const Cached& cached) {
  Json record = Json::object();
  record["text"] = cached.text;
  record["signature"] = cached.signature;
  return json::pretty(record);
}

std::optional<Cached> cache_from_text(const std::string& text) {
  // Read in the compact form: the record holds a whole catalog as one string, which is then
  // copied out once.
  auto value = json::Document::parse(text);
  // A record that names a member twice is refused rather than letting one copy win.
  if (!value || value->repeated_member()) return std::nullopt;
  const json::Node root = value->root();
  std::optional<std::string_view> stored_text;
  std::optional<std::string_view> signature;
  if (root.is_object()) {
    const json::Node t = root.member("text");
    const json::Node s = root.member("signature");
    if (!t.present() || !s.present()) return std::nullopt;
    stored_text = t.string();
    signature = s.string();
  } else if (const auto items = root.items(); items.size() == 2) {
    stored_text = items[0].string();
    signature = items[1].string();
  } else {
    return std::nullopt;
  }
  if (!stored_text || !signature) return std::nullopt;
  return Cached{std::string(*stored_text), std::string(*signature)};
}

std::optional<Cached> read_cache() {
  auto dir = state::data_dir();
  if (!dir) return std::nullopt;
  auto bytes = state::read_file(*dir / cache_file, max_cache_bytes);
  if (!bytes) return std::nullopt;
  return cache_from_text(*bytes);
}

tl::expected<bool, std::string> replace_cache(
    const Cached& fresh, const std::function<bool(const Cached& current)>& keep_current) {
  auto dir = state::data_dir();
  if (!dir) return tl::unexpected(dir.error());
  auto bytes = cache_to_text(fresh);
  if (!bytes) return tl::unexpected(bytes.error());
  // The record is built before locking, so the lock covers only the reread and the write.
  std::lock_guard lock(cache_write_lock);
  if (auto current = read_cache(); current && keep_current(*current)) return false;
  auto written = state::replace_file(*dir / cache_file, *bytes);
  if (!written) return tl::unexpected(written.error());
  return true;
}

}  // namespace kavelo::catalog
