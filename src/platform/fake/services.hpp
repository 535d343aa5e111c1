#pragma once

#include <filesystem>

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

// Secrets are keyed by the (service, account) pair, so the same account under two services holds
// two separate items.
class FakeKeychain final : public Keychain {
 public:
  bool fail = false;         // no keychain at all
  bool fail_remove = false;  // the keychain answers but will not delete
  std::map<std::pair<std::string, std::string>, std::string> items;

  tl::expected<std::optional<std::string>, std::string> get(std::string_view service,
                                                            std::string_view account) override {
    if (fail) return tl::unexpected(std::string("keychain unavailable"));
    auto it = items.find({std::string(service), std::string(account)});
    // An absent item is a success with no value, which keeps "nothing stored" apart from an
    // unavailable keychain.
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
    // Checked after fail, so fail wins when both are set; set and get ignore fail_remove, and a
    // refused delete leaves the item in place.
    if (fail_remove) return tl::unexpected(std::string("deletion refused"));
    // Removing an item that was never stored still succeeds, because erase on a missing key does
    // nothing.
    items.erase({std::string(service), std::string(account)});
    return {};
  }
};

// Each shown notification is kept as a (title, body) pair in call order; a refused one adds
// nothing.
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

// Only register_item and unregister_item are logged in calls; is_registered is not.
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
    // Logged before the failure check, so a refused attempt still appears in calls while
    // registered keeps its old value.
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

// computer_name and open_url answer through their own fields, while the operations below go
// through record and share fail_with.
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
    // With on_open set, nothing is added to opened; its result becomes open_url's result.
    if (on_open) return on_open(std::string(url));
    opened.emplace_back(url);
    return {};
  }

  // Operations on bundles, processes and images are recorded; tests set what they answer.
  std::vector<std::string> calls;
  std::vector<std::string> commands;  // what running_commands answers
  std::string version = "1.0.0";      // what bundle_version answers
  // An empty text means every recorded operation succeeds.
  std::string fail_with;              // when set, every recorded operation fails with it

  tl::expected<void, std::string> open_bundle(const std::filesystem::path& bundle) override {
    return record("open " + bundle.string());
  }
  tl::expected<std::string, std::string> bundle_version(const std::filesystem::path& b) override {
    if (auto r = record("version " + b.string()); !r) return tl::unexpected(r.error());
    return version;
  }
  tl::expected<std::vector<std::string>, std::string> running_commands() override {
    if (auto r = record("ps"); !r) return tl::unexpected(r.error());
    return commands;
  }
  tl::expected<void, std::string> ask_to_quit(const std::filesystem::path& bundle) override {
    return record("quit " + bundle.string());
  }
  tl::expected<void, std::string> delete_preferences(std::string_view domain) override {
    return record("defaults delete " + std::string(domain));
  }
  tl::expected<std::vector<std::string>, std::string> attached_devices(
      const std::filesystem::path& image) override {
    if (auto r = record("info " + image.string()); !r) return tl::unexpected(r.error());
    // Always answers with no attached devices, so code that looks for an existing attachment never
    // finds one.
    return std::vector<std::string>{};
  }
  tl::expected<void, std::string> attach_image(const std::filesystem::path& image,
                                               const std::filesystem::path& mount) override {
    return record("attach " + image.string() + " " + mount.string());
  }
  tl::expected<void, std::string> detach_image(std::string_view device) override {
    return record("detach " + std::string(device));
  }
  tl::expected<void, std::string> copy_bundle(const std::filesystem::path& source,
                                              const std::filesystem::path& dest) override {
    return record("copy " + source.string() + " " + dest.string());
  }

 private:
  // Appends the call text before checking fail_with, so failed attempts are logged too. For
  // example, with fail_with "busy", ask_to_quit("/A.app") adds "quit /A.app" to calls and returns
  // the error "busy".
  tl::expected<void, std::string> record(std::string call) {
    calls.push_back(std::move(call));
    if (!fail_with.empty()) return tl::unexpected(fail_with);
    return {};
  }
};

}  // namespace kavelo::platform::fake
