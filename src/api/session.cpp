#include "api/session.hpp"

namespace kavelo::api {

std::optional<std::string> Session::token() {
  std::lock_guard lock(mutex_);
  if (!cached_) {
    auto stored = keychain_.get(keychain_service, keychain_account);
    if (stored && *stored) cached_ = **stored;
  }
  return cached_;
}

tl::expected<void, std::string> Session::set_token(const std::optional<std::string>& token) {
  if (token) {
    if (auto stored = keychain_.set(keychain_service, keychain_account, *token); !stored) {
      return tl::unexpected("keychain: " + stored.error());
    }
    std::lock_guard lock(mutex_);
    cached_ = token;
    return {};
  }
  // Removing an absent item succeeds, so a failure here means the keychain cannot be used;
  // the item may still be there, so sign-out must not pretend it is gone.
  if (!keychain_.remove(keychain_service, keychain_account)) {
    return tl::unexpected(std::string("keychain unavailable"));
  }
  std::lock_guard lock(mutex_);
  cached_.reset();
  return {};
}

}  // namespace kavelo::api
