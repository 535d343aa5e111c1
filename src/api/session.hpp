#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "platform/keychain.hpp"

namespace kavelo::api {

// The keychain item that holds the account token.
inline constexpr std::string_view keychain_service = "cz.kavelo.launcher";
inline constexpr std::string_view keychain_account = "session";

// A token goes out in a header, so only visible ASCII can be one; anything else (a line break
// above all) would let the server's reply write headers of its own into every request.
bool usable_token(std::string_view token);

// The account token with its in-memory copy, and the time limits of server work. One per
// launcher (it lives in the command context), so the copy is process-wide in the product
// and private to each launcher a test builds.
class Session {
 public:
  explicit Session(platform::Keychain& keychain) : keychain_(keychain) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The stored token, or nullopt. An absent token is looked up in the keychain again at
  // every call; a keychain failure counts as no token.
  std::optional<std::string> token();

  // Stores the token, or with nullopt deletes it. Error texts never carry the token.
  tl::expected<void, std::string> set_token(const std::optional<std::string>& token);

  // The server no longer accepts `rejected`: the in-memory copy goes whatever the keychain
  // says, and the keychain item is deleted when it can be. Should the deletion fail, the
  // same token read back from the keychain still counts as none.
  void forget_token(const std::string& rejected);

  // Overall limit of one API request.
  std::chrono::milliseconds request_limit{std::chrono::seconds(30)};
  // How long a Google sign-in waits for the browser's redirect.
  std::chrono::milliseconds sign_in_limit{std::chrono::seconds(300)};
  // How long the sign-in listener waits for a request on one connection before it drops it:
  // a browser's idle spare connection must not hold up the redirect that follows.
  std::chrono::milliseconds browser_idle_limit{std::chrono::seconds(5)};

 private:
  platform::Keychain& keychain_;
  std::mutex mutex_;  // guards cached_, and the keychain read that fills it
  std::optional<std::string> cached_;
  std::optional<std::string> rejected_;  // the last token the server refused
};

}  // namespace kavelo::api
