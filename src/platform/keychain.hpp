#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace kavelo::platform {

// The error text of every operation when no keychain can be reached at all (no service, or
// one that does not answer in time); any other text means the keychain answered and refused.
inline constexpr std::string_view keychain_unavailable = "keychain unavailable";

// One generic password item per (service, account). Errors never carry the secret.
class Keychain {
 public:
  virtual ~Keychain() = default;
  // nullopt when no item is stored.
  virtual tl::expected<std::optional<std::string>, std::string> get(std::string_view service,
                                                                    std::string_view account) = 0;
  virtual tl::expected<void, std::string> set(std::string_view service, std::string_view account,
                                              std::string_view secret) = 0;
  // Removing an absent item succeeds.
  virtual tl::expected<void, std::string> remove(std::string_view service,
                                                 std::string_view account) = 0;
};

}  // namespace kavelo::platform
