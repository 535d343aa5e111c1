#pragma once

#include "platform/keychain.hpp"

namespace kavelo::platform::linux_desktop {

// Generic passwords in the user's Secret Service collection (GNOME Keyring, KWallet), one item
// per service and account attribute pair. Lookups and writes block on D-Bus: call them from
// pool threads.
class SecretKeychain final : public Keychain {
 public:
  tl::expected<std::optional<std::string>, std::string> get(std::string_view service,
                                                            std::string_view account) override;
  tl::expected<void, std::string> set(std::string_view service, std::string_view account,
                                      std::string_view secret) override;
  tl::expected<void, std::string> remove(std::string_view service,
                                         std::string_view account) override;
};

}  // namespace kavelo::platform::linux_desktop
