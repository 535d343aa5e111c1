#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/keychain.hpp"
#include "platform/login_item.hpp"
#include "platform/notifier.hpp"
#include "platform/system.hpp"

namespace kavelo::platform::fake {

class FakeKeychain final : public Keychain {
 public:
  bool fail = false;
  std::map<std::pair<std::string, std::string>, std::string> items;

  tl::expected<std::optional<std::string>, std::string> get(std::string_view service,
                                                            std::string_view account) override {
    if (fail) return tl::unexpected(std::string("keychain unavailable"));
    auto it = items.find({std::string(service), std::string(account)});
    if (it == items.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  tl::expected<void, std::string> set(std::string_view service, std::string_view account,
                                      std::string_view secret) override {
    if (fail) return tl::unexpected(std::string("keychain unavailable"));
    items[{std::string(service), std::string(account)}] = std::string(secret);
    return {};
  }
  tl::expected<void, std::string> remove(std::string_view service,
                                         std::string_view account) override {
    if (fail) return tl::unexpected(std::string("keychain unavailable"));
    items.erase({std::string(service), std::string(account)});
    return {};
  }
};

class FakeNotifier final : public Notifier {
 public:
  bool fail = false;
  std::vector<std::pair<std::string, std::string>> shown;

  tl::expected<void, std::string> show(std::string_view title, std::string_view body) override {
    if (fail) return tl::unexpected(std::string("notifications refused"));
    shown.emplace_back(title, body);
    return {};
  }
};

class FakeLoginItem final : public LoginItem {
 public:
  bool registered = false;
  bool fail_query = false;
  bool fail_change = false;
  std::vector<std::string> calls;  // "register" and "unregister", in order

  tl::expected<bool, std::string> is_registered() override {
    if (fail_query) return tl::unexpected(std::string("login items unavailable"));
    return registered;
  }
  tl::expected<void, std::string> register_item() override {
    calls.emplace_back("register");
    if (fail_change) return tl::unexpected(std::string("login items unavailable"));
    registered = true;
    return {};
  }
  tl::expected<void, std::string> unregister_item() override {
    calls.emplace_back("unregister");
    if (fail_change) return tl::unexpected(std::string("login items unavailable"));
    registered = false;
    return {};
  }
};

class FakeSystem final : public System {
 public:
  std::string name = "Test Mac";
  bool fail_name = false;
  std::vector<std::string> opened;
  // When set, plays the opened application (a browser, for example) in place of recording.
  std::function<tl::expected<void, std::string>(const std::string& url)> on_open;

  tl::expected<std::string, std::string> computer_name() override {
    if (fail_name) return tl::unexpected(std::string("no computer name"));
    return name;
  }
  tl::expected<void, std::string> open_url(std::string_view url) override {
    if (on_open) return on_open(std::string(url));
    opened.emplace_back(url);
    return {};
  }
};

}  // namespace kavelo::platform::fake
