#include "api/session.hpp"

#include <algorithm>

namespace kavelo::api {

bool usable_token(std::string_view token) {
  return !token.empty() &&
         std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

std::optional<std::string> Session::token() {
  std::lock_guard lock(mutex_);
  if (!cached_) {
    auto stored = keychain_.get(keychain_service, keychain_account);
    if (stored && *stored && usable_token(**stored) && **stored != rejected_) cached_ = **stored;
  }
  return cached_;
}

tl::expected<void, std::string> Session::set_token(const std::optional<std::string>& token) {
  if (token) {
    if (!usable_token(*token)) return tl::unexpected(std::string("no token"));
    if (auto stored = keychain_.set(keychain_service, keychain_account, *token); !stored) {
      if (stored.error() == platform::keychain_unavailable) return tl::unexpected(stored.error());
      return tl::unexpected("keychain: " + stored.error());
    }
    std::lock_guard lock(mutex_);
    cached_ = token;
    rejected_.reset();
    return {};
  }
  // Removing an absent item succeeds, so a failure here means the keychain cannot be used;
  // the item may still be there, so sign-out must not pretend it is gone.
  if (!keychain_.remove(keychain_service, keychain_account)) {
    return tl::unexpected(std::string(platform::keychain_unavailable));
  }
  std::lock_guard lock(mutex_);
  cached_.reset();
  return {};
}

void Session::forget_token(const std::string& rejected) {
  {
    std::lock_guard lock(mutex_);
    rejected_ = rejected;
    // A sign-in that finished meanwhile stored a newer token: that one stays.
    if (cached_ && *cached_ != rejected) return;
    cached_.reset();
  }
  (void)keychain_.remove(keychain_service, keychain_account);
}

}  // namespace kavelo::api
