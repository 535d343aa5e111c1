#include "catalog/catalog.hpp"

#include <optional>

#include "catalog/origin.hpp"
#include "common/text.hpp"
#include "net/http.hpp"
#include "release/signature.hpp"

namespace kavelo::catalog {
namespace {

constexpr std::string_view signature_invalid = "Catalog signature is invalid.";
constexpr std::string_view unreachable = "The update server is unreachable.";
constexpr std::string_view unreadable = "The catalog cannot be read.";
constexpr std::string_view older =
    "The update server offers an older catalog than this computer "
    "already has.";

// One file of the origin, or nullopt when it was not fetched for any reason. No credentials
// go to the catalog origin.
std::optional<std::string> fetch(const std::string& url, std::chrono::milliseconds limit) {
  const net::HttpRequest request{.url = url, .timeout = limit};
  auto reply = net::client().send(request);
  if (!reply || reply->status < 200 || reply->status > 299 || !reply->complete) {
    return std::nullopt;
  }
  // Repair can triple a body of bad bytes; the repaired text is held to the body's own bound,
  // as one that arrived that large would be.
  if (text::lossy_utf8_size(reply->body) > request.max_body_bytes) return std::nullopt;
  return text::lossy_utf8(std::move(reply->body));
}

std::string generated_at(const json::Document& catalog) {
  return std::string(catalog.root().member("generated_at").string().value_or(""));
}

}  // namespace

tl::expected<json::Document, std::string> parse(const Cached& cached) {
  if (!installer::verify_release_sig(cached.text, cached.signature)) {
    return tl::unexpected(std::string(signature_invalid));
  }
  return json::Document::parse(cached.text);
}

tl::expected<Loaded, ApiError> load(std::chrono::milliseconds limit) {
  auto origin = base_url();
  if (!origin) return tl::unexpected(ApiError::local("no catalog url"));

  // Only the time stamp of the cached catalog is kept while the fresh one is read; the cached
  // one is read again only when it is served.
  std::optional<Cached> stored = read_cache();
  std::optional<std::string> cached_time;
  if (stored) {
    if (auto value = parse(*stored)) cached_time = generated_at(*value);
  }
  auto cached = [&]() -> std::optional<json::Document> {
    if (!cached_time) return std::nullopt;
    auto value = parse(*stored);
    if (!value) return std::nullopt;
    return std::move(*value);
  };

  std::string reason;
  std::optional<Cached> fresh_record;
  std::optional<json::Document> fresh;
  auto text = fetch(*origin + "/catalog.json", limit);
  auto signature = text ? fetch(*origin + "/catalog.json.sig", limit) : std::nullopt;
  if (!text || !signature) {
    reason = unreachable;
  } else {
    fresh_record = Cached{std::move(*text), std::string(text::trim(*signature))};
    auto value = parse(*fresh_record);
    if (!value) {
      // Told apart by which check failed, not by words the parser's message may quote.
      reason = value.error() == signature_invalid ? signature_invalid : unreadable;
    } else if (cached_time && generated_at(*value) < *cached_time) {
      reason = older;
    } else {
      fresh = std::move(*value);
    }
  }

  if (fresh) {
    // Another load may have stored a newer catalog since the cache was read above; the
    // rollback guard must hold against it too.
    const std::string fresh_time = generated_at(*fresh);
    std::optional<json::Document> newer;
    auto written = replace_cache(*fresh_record, [&](const Cached& current) {
      if (stored && current == *stored) return false;
      auto value = parse(current);
      if (!value || !(fresh_time < generated_at(*value))) return false;
      newer = std::move(*value);
      return true;
    });
    if (!written) return tl::unexpected(ApiError::local(written.error()));
    if (!*written) return Loaded{std::move(*newer), false};
    return Loaded{std::move(*fresh), true};
  }
  if (auto served = cached()) return Loaded{std::move(*served), false};
  return tl::unexpected(ApiError{0, "offline", reason});
}

std::string absolute(std::string_view link) {
  if (link.starts_with("https://") || link.starts_with("http://")) return std::string(link);
  return base_url().value_or("") + "/" + std::string(link);
}

}  // namespace kavelo::catalog
