#pragma once

#include <httplib.h>

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "server/router.hpp"

namespace kavelo::testing {

// The client id the test server offers for Google sign-in.
inline constexpr const char* google_client_id = "kavelo-test.apps.googleusercontent.com";
// A Google authorization code the server refuses.
inline constexpr const char* refused_google_code = "refused-code";

// In-memory accounts with the server's account, profile and Google routes.
class Accounts {
 public:
  void add_routes(Router& router);
  void clear();

  // The code a password reset for this address accepts (the test server "mails" it here).
  static std::string reset_code(const std::string& email) { return "reset-" + email; }

 private:
  struct User {
    std::string id;
    std::string email;
    std::string name;
    std::string password;
  };

  nlohmann::ordered_json user_json(const User& user) const;
  // The signed-in user of the request's Bearer token, or nullptr.
  User* authenticated(const httplib::Request& req);
  // The sign-in reply: a new token, the device id, the user.
  nlohmann::ordered_json sign_in(const User& user, const nlohmann::ordered_json& device);

  void register_user(const httplib::Request& req, httplib::Response& res);
  void login(const httplib::Request& req, httplib::Response& res);
  void logout(const httplib::Request& req, httplib::Response& res);
  void forgot(const httplib::Request& req, httplib::Response& res);
  void reset(const httplib::Request& req, httplib::Response& res);
  void google(const httplib::Request& req, httplib::Response& res);
  void me(const httplib::Request& req, httplib::Response& res);
  void change_me(const httplib::Request& req, httplib::Response& res);
  void change_password(const httplib::Request& req, httplib::Response& res);

  std::mutex mutex_;
  std::map<std::string, User> users_;          // by e-mail
  std::map<std::string, std::string> tokens_;  // token to e-mail
  int next_ = 1;
};

}  // namespace kavelo::testing
