#include "catalog/cache.hpp"

#include <mutex>

#include "common/json.hpp"
#include "state/dirs.hpp"
#include "state/files.hpp"

namespace kavelo::catalog {
namespace {

// A catalog of a few thousand products is tens of megabytes; escaping can double that.
constexpr std::size_t max_cache_bytes = 256u << 20;

std::mutex cache_write_lock;

}  // namespace

tl::expected<std::string, std::string> cache_to_text(const Cached& cached) {
  Json record = Json::object();
  record["text"] = cached.text;
  record["signature"] = cached.signature;
  return json::pretty(record);
}

std::optional<Cached> cache_from_text(std::string_view text) {
  auto value = json::parse_strict(text);
  if (!value) return std::nullopt;
  const Json* stored_text = nullptr;
  const Json* signature = nullptr;
  if (value->is_object()) {
    auto t = value->find("text");
    auto s = value->find("signature");
    if (t == value->end() || s == value->end()) return std::nullopt;
    stored_text = &*t;
    signature = &*s;
  } else if (value->is_array() && value->size() == 2) {
    stored_text = &(*value)[0];
    signature = &(*value)[1];
  } else {
    return std::nullopt;
  }
  if (!stored_text->is_string() || !signature->is_string()) return std::nullopt;
  return Cached{stored_text->get<std::string>(), signature->get<std::string>()};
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
  std::lock_guard lock(cache_write_lock);
  if (auto current = read_cache(); current && keep_current(*current)) return false;
  auto written = state::replace_file(*dir / cache_file, *bytes);
  if (!written) return tl::unexpected(written.error());
  return true;
}

}  // namespace kavelo::catalog
