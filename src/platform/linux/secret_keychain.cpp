#include "platform/linux/secret_keychain.hpp"

#include <libsecret/secret.h>

#include <memory>

namespace kavelo::platform::linux_desktop {
namespace {

// Items are found by their two attributes alone, so the schema name does not take part in
// matching.
const SecretSchema* schema() {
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

// Takes a GError and gives its message; the messages name the failing service call, never the
// secret.
std::string take_error(GError* error) {
  std::string message =
      error != nullptr && error->message != nullptr ? error->message : "Secret Service error";
  if (error != nullptr) g_error_free(error);
  return message;
}

}  // namespace

tl::expected<std::optional<std::string>, std::string> SecretKeychain::get(
    std::string_view service, std::string_view account) {
  const std::string s(service), a(account);
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", s.c_str(),
                                              "account", a.c_str(), nullptr);
  if (error != nullptr) return tl::unexpected(take_error(error));
  if (secret == nullptr) return std::optional<std::string>();
  std::optional<std::string> value(secret);
  secret_password_free(secret);  // wipes the copy libsecret held
  return value;
}

tl::expected<void, std::string> SecretKeychain::set(std::string_view service,
                                                    std::string_view account,
                                                    std::string_view secret) {
  const std::string s(service), a(account), password(secret);
  const std::string label = "KAVELO (" + s + ")";
  GError* error = nullptr;
  gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                               password.c_str(), nullptr, &error, "service",
                                               s.c_str(), "account", a.c_str(), nullptr);
  if (error != nullptr) return tl::unexpected(take_error(error));
  if (!stored) return tl::unexpected(std::string("the item was not stored"));
  return {};
}

tl::expected<void, std::string> SecretKeychain::remove(std::string_view service,
                                                       std::string_view account) {
  const std::string s(service), a(account);
  GError* error = nullptr;
  secret_password_clear_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(),
                             nullptr);
  if (error != nullptr) return tl::unexpected(take_error(error));
  return {};
}

}  // namespace kavelo::platform::linux_desktop
