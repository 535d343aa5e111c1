#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "platform/keychain.hpp"

namespace kavelo::platform::linux_desktop {

// Generic passwords in the user's Secret Service collection (GNOME Keyring, KWallet), one item
// per service and account attribute pair.
//
// Every operation answers within `limit`: D-Bus gives no bound of its own (a session bus that
// accepts and never answers holds a call for good), so each runs on a thread of its own and a
// late one is left to finish alone while the caller hears "keychain unavailable". While such a
// call is still stuck, further ones fail at once rather than pile up more threads. With no
// Secret Service at all every operation also says "keychain unavailable"; the detail goes to
// stderr.
class SecretKeychain final : public Keychain {
 public:
  explicit SecretKeychain(std::chrono::milliseconds limit = std::chrono::seconds(5))
      : limit_(limit) {}

  tl::expected<std::optional<std::string>, std::string> get(std::string_view service,
                                                            std::string_view account) override;
  tl::expected<void, std::string> set(std::string_view service, std::string_view account,
                                      std::string_view secret) override;
  tl::expected<void, std::string> remove(std::string_view service,
                                         std::string_view account) override;

 private:
  std::chrono::milliseconds limit_;
  // Calls abandoned after the limit that have not returned yet; shared with their threads,
  // which may outlive this object.
  std::shared_ptr<std::atomic<int>> stuck_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace kavelo::platform::linux_desktop
