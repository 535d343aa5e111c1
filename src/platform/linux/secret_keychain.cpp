/*
 * Looks up, stores and deletes generic passwords in the Secret Service through libsecret's
 * blocking calls, matched by service and account attributes under one static schema. Each public
 * operation copies its arguments into a lambda and hands it to bounded. bounded runs the lambda on
 * a detached thread and gives up after limit_. The shared stuck_ counter rises on each give-up and
 * falls when that thread finishes, and later calls fail at once while it is above zero. take_error
 * sorts each GError into the keychain_unavailable text or the service's own message.
 */
#include "platform/linux/secret_keychain.hpp"

#include <libsecret/secret.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace kavelo::platform::linux_desktop {
namespace {

// Items are found by their two attributes alone, so the schema name does not take part in
// matching.
const SecretSchema* schema() {
  // Built once on first use and shared by every worker thread; the null-named attribute ends the
  // list, and the zero and nullptrs fill the struct's reserved fields.
  static const SecretSchema value = {
      "cz.kavelo.launcher.GenericPassword",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
  };
  return &value;
}

tl::unexpected<std::string> unavailable(std::string_view detail) {
  // The detail goes only to stderr; the caller always receives the fixed keychain_unavailable
  // text.
  std::fprintf(stderr, "keychain: %.*s\n", static_cast<int>(detail.size()), detail.data());
  return tl::unexpected(std::string(keychain_unavailable));
}

// Takes a GError. Failing to reach the service at all (no bus, no service on it) is
// "keychain unavailable"; anything the service itself answered keeps its message. The
// messages name the failing service call, never the secret.
tl::unexpected<std::string> take_error(GError* error) {
  std::string message =
      error != nullptr && error->message != nullptr ? error->message : "Secret Service error";
  // A null error also counts as unreachable, so it gives the unavailable text with "Secret Service
  // error" as the logged detail.
  const bool unreachable =
      error == nullptr || error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR;
  if (error != nullptr) g_error_free(error);
  if (unreachable) return unavailable(message);
  return tl::unexpected(std::move(message));
}

// Runs `operation` on a thread of its own and waits at most `limit` for it.
template <typename Result, typename Operation>
Result bounded(std::chrono::milliseconds limit, const std::shared_ptr<std::atomic<int>>& stuck,
               Operation operation) {
  if (stuck->load() > 0) return unavailable("an earlier call has not returned");
  struct Outcome {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result> result;
    bool abandoned = false;
  };
  auto outcome = std::make_shared<Outcome>();
  // The worker holds its own shared_ptrs to outcome and stuck, so both stay valid after the caller
  // returns and after the SecretKeychain is gone.
  std::thread([outcome, stuck, operation = std::move(operation)]() mutable {
    Result result = operation();
    std::lock_guard lock(outcome->mutex);
    outcome->result = std::move(result);
    // Only a call the waiter gave up on was counted in stuck, so only that one is taken back off;
    // the shared mutex orders this against the waiter setting abandoned.
    if (outcome->abandoned) --*stuck;
    outcome->done.notify_all();
  }).detach();
  std::unique_lock lock(outcome->mutex);
  // The predicate also covers a result that arrived before waiting began and any spurious wakeup;
  // the wait is false only when the limit passes with no result.
  if (!outcome->done.wait_for(lock, limit, [&] { return outcome->result.has_value(); })) {
    outcome->abandoned = true;
    ++*stuck;
    return unavailable("no answer in time");
  }
  return std::move(*outcome->result);
}

}  // namespace

tl::expected<std::optional<std::string>, std::string> SecretKeychain::get(
    std::string_view service, std::string_view account) {
  using Result = tl::expected<std::optional<std::string>, std::string>;
  return bounded<Result>(limit_, stuck_, [s = std::string(service), a = std::string(account)] {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", s.c_str(),
                                                "account", a.c_str(), nullptr);
    if (error != nullptr) return Result(take_error(error));
    // No error and no secret means no matching item: an empty optional, not a failure.
    if (secret == nullptr) return Result(std::optional<std::string>());
    std::optional<std::string> value(secret);
    secret_password_free(secret);  // wipes the copy libsecret held
    return Result(std::move(value));
  });
}

tl::expected<void, std::string> SecretKeychain::set(std::string_view service,
                                                    std::string_view account,
                                                    std::string_view secret) {
  using Result = tl::expected<void, std::string>;
  return bounded<Result>(limit_, stuck_,
                         [s = std::string(service), a = std::string(account),
                          password = std::string(secret)]() mutable {
                           const std::string label = "KAVELO (" + s + ")";
                           GError* error = nullptr;
                           gboolean stored = secret_password_store_sync(
                               schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(),
                               nullptr, &error, "service", s.c_str(), "account", a.c_str(),
                               nullptr);
                           // The worker's copy of the password is zeroed once libsecret has had
                           // it, before any return.
                           std::fill(password.begin(), password.end(), '\0');
                           if (error != nullptr) return Result(take_error(error));
                           if (!stored)
                             return Result(tl::unexpected(std::string("the item was not stored")));
                           return Result();
                         });
}

tl::expected<void, std::string> SecretKeychain::remove(std::string_view service,
                                                       std::string_view account) {
  using Result = tl::expected<void, std::string>;
  return bounded<Result>(limit_, stuck_, [s = std::string(service), a = std::string(account)] {
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", s.c_str(), "account",
                               a.c_str(), nullptr);
    if (error != nullptr) return Result(take_error(error));
    return Result();
  });
}

}  // namespace kavelo::platform::linux_desktop
