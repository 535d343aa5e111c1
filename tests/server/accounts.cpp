/*
 * Serves in-memory account routes for tests: registration, login and logout, password reset,
 * Google sign-in and profile changes. add_routes wraps most handlers so they run under mutex_,
 * which guards users_, tokens_ and the next_ counter that user ids, tokens and device ids are
 * drawn from. Handlers read the body with body_object and text and answer errors as JSON carrying
 * an error code and a message. Registration, login and Google sign-in all reply through sign_in,
 * and authenticated maps a Bearer token back to its user for the profile routes.
 */
#include "server/accounts.hpp"

namespace kavelo::testing {
namespace {

using Json = nlohmann::ordered_json;

void send_json(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void send_error(httplib::Response& res, int status, const std::string& code,
                const std::string& message) {
  send_json(res, status, {{"error", code}, {"message", message}});
}

// The request body as an object, or nullopt after answering 400.
std::optional<Json> body_object(const httplib::Request& req, httplib::Response& res) {
  // Parsing with exceptions off turns malformed JSON into a discarded value, which is not an
  // object and so gets a 400 like any other non-object body.
  Json body = Json::parse(req.body, nullptr, false);
  if (!body.is_object()) {
    send_error(res, 400, "bad_request", "The request body is not a JSON object.");
    return std::nullopt;
  }
  return body;
}

// A missing or non-string field gives nullopt; an empty string is returned as is and left to the
// caller.
std::optional<std::string> text(const Json& body, const char* name) {
  auto it = body.find(name);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

void Accounts::add_routes(Router& router) {
  // route wraps a member handler in a lambda that holds mutex_ for the whole call, so no two
  // handlers work on the shared maps and counter at once.
  auto route = [this](void (Accounts::*handler)(const httplib::Request&, httplib::Response&)) {
    return [this, handler](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      (this->*handler)(req, res);
    };
  };
  router.add("POST", "/v1/auth/register", route(&Accounts::register_user));
  router.add("POST", "/v1/auth/login", route(&Accounts::login));
  router.add("POST", "/v1/auth/logout", route(&Accounts::logout));
  router.add("POST", "/v1/auth/password/forgot", route(&Accounts::forgot));
  router.add("POST", "/v1/auth/password/reset", route(&Accounts::reset));
  // The Google config and health routes read no shared state and answer without the lock.
  router.add("GET", "/v1/auth/google/config", [](const httplib::Request&, httplib::Response& res) {
    send_json(res, 200, {{"client_id", google_client_id}});
  });
  router.add("POST", "/v1/auth/google", route(&Accounts::google));
  router.add("GET", "/v1/me", route(&Accounts::me));
  router.add("PATCH", "/v1/me", route(&Accounts::change_me));
  router.add("POST", "/v1/me/password", route(&Accounts::change_password));
  router.add("GET", "/health", [](const httplib::Request&, httplib::Response& res) {
    send_json(res, 200, {{"ok", true}});
  });
}

void Accounts::clear() {
  // Resetting next_ makes the ids and tokens issued after a clear repeat from the first ones.
  std::lock_guard lock(mutex_);
  users_.clear();
  tokens_.clear();
  next_ = 1;
}

Json Accounts::user_json(const User& user) const {
  return {{"email", user.email}, {"id", user.id}, {"name", user.name}};
}

Accounts::User* Accounts::authenticated(const httplib::Request& req) {
  const std::string header = req.get_header_value("Authorization");
  // The token is what follows the seven characters of "Bearer "; a token whose e-mail has no user
  // also gives nullptr.
  if (!header.starts_with("Bearer ")) return nullptr;
  auto token = tokens_.find(header.substr(7));
  if (token == tokens_.end()) return nullptr;
  auto user = users_.find(token->second);
  return user == users_.end() ? nullptr : &user->second;
}

Json Accounts::sign_in(const User& user, const Json& device) {
  // Token and device id each take a value from next_. After clear, a registration takes 1 for its
  // user id u-1, then gets tok-2 and dev-3, and the counter advances even when the body's device
  // id is kept.
  std::string token = "tok-" + std::to_string(next_++);
  tokens_[token] = user.email;
  // A device the launcher already knows keeps its id.
  std::string device_id = "dev-" + std::to_string(next_++);
  if (device.is_object() && device.contains("id") && device["id"].is_string()) {
    device_id = device["id"].get<std::string>();
  }
  return {{"token", token}, {"device_id", device_id}, {"user", user_json(user)}};
}

void Accounts::register_user(const httplib::Request& req, httplib::Response& res) {
  auto body = body_object(req, res);
  if (!body) return;
  auto email = text(*body, "email");
  auto name = text(*body, "name");
  auto password = text(*body, "password");
  // Checks run in order. Missing fields or an address without @ give 422 invalid, then a password
  // under 10 characters gives weak_password, then an address already known gives 409.
  if (!email || !name || !password || email->find('@') == std::string::npos) {
    return send_error(res, 422, "invalid", "E-mail, name and password are required.");
  }
  if (password->size() < 10) {
    return send_error(res, 422, "weak_password", "The password is too short.");
  }
  if (users_.contains(*email)) {
    return send_error(res, 409, "email_taken", "This e-mail is already registered.");
  }
  User user{"u-" + std::to_string(next_++), *email, *name, *password};
  users_[*email] = user;
  // A new account is signed in at once; operator[] yields null when the body has no device, and
  // that gets a fresh device id.
  send_json(res, 201, sign_in(user, (*body)["device"]));
}

void Accounts::login(const httplib::Request& req, httplib::Response& res) {
  auto body = body_object(req, res);
  if (!body) return;
  auto email = text(*body, "email");
  auto password = text(*body, "password");
  auto user = email ? users_.find(*email) : users_.end();
  // An unknown address and a wrong password give the same 401.
  if (user == users_.end() || !password || user->second.password != *password) {
    return send_error(res, 401, "invalid_credentials", "Wrong e-mail or password.");
  }
  send_json(res, 200, sign_in(user->second, (*body)["device"]));
}

void Accounts::logout(const httplib::Request& req, httplib::Response& res) {
  const std::string header = req.get_header_value("Authorization");
  // Logout answers 204 whether the token was known, unknown or absent.
  if (header.starts_with("Bearer ")) tokens_.erase(header.substr(7));
  res.status = 204;
}

void Accounts::forgot(const httplib::Request& req, httplib::Response& res) {
  auto body = body_object(req, res);
  if (!body) return;
  if (!text(*body, "email")) return send_error(res, 422, "invalid", "E-mail is required.");
  // The same answer whether or not the address is known.
  send_json(res, 200, {{"sent", true}});
}

void Accounts::reset(const httplib::Request& req, httplib::Response& res) {
  auto body = body_object(req, res);
  if (!body) return;
  auto code = text(*body, "token");
  auto password = text(*body, "password");
  // The first user whose reset code equals the token gets the new password; without a token or a
  // password no user matches and the reply is 400.
  for (auto& [email, user] : users_) {
    if (code && password && *code == reset_code(email)) {
      user.password = *password;
      return send_json(res, 200, {{"reset", true}});
    }
  }
  send_error(res, 400, "invalid_code", "The code is not valid.");
}

void Accounts::google(const httplib::Request& req, httplib::Response& res) {
  auto body = body_object(req, res);
  if (!body) return;
  auto code = text(*body, "code");
  auto verifier = text(*body, "code_verifier");
  auto redirect = text(*body, "redirect_uri");
  // The verifier must be exactly 43 characters, and the redirect must be a loopback address on
  // 127.0.0.1.
  if (!code || !verifier || verifier->size() != 43 || !redirect ||
      !redirect->starts_with("http://127.0.0.1:")) {
    return send_error(res, 422, "invalid", "Code, verifier and redirect are required.");
  }
  if (*code == refused_google_code) {
    return send_error(res, 400, "invalid_grant", "Google did not accept the sign-in.");
  }
  // Every accepted code signs in the same fixed address; its account is made once, with an empty
  // password.
  const std::string email = "google.user@example.test";
  if (!users_.contains(email)) {
    users_[email] = User{"u-" + std::to_string(next_++), email, "Google User", ""};
  }
  send_json(res, 200, sign_in(users_[email], (*body)["device"]));
}

void Accounts::me(const httplib::Request& req, httplib::Response& res) {
  User* user = authenticated(req);
  if (!user) return send_error(res, 401, "unauthenticated", "Sign in again.");
  send_json(res, 200, {{"user", user_json(*user)}});
}

void Accounts::change_me(const httplib::Request& req, httplib::Response& res) {
  User* user = authenticated(req);
  if (!user) return send_error(res, 401, "unauthenticated", "Sign in again.");
  // The token is checked before the body, so an unauthenticated request gets 401 whatever it
  // sends.
  auto body = body_object(req, res);
  if (!body) return;
  auto name = text(*body, "name");
  if (!name || name->empty()) return send_error(res, 422, "invalid", "A name is required.");
  user->name = *name;
  send_json(res, 200, {{"user", user_json(*user)}});
}

void Accounts::change_password(const httplib::Request& req, httplib::Response& res) {
  User* user = authenticated(req);
  if (!user) return send_error(res, 401, "unauthenticated", "Sign in again.");
  auto body = body_object(req, res);
  if (!body) return;
  auto current = text(*body, "current");
  auto password = text(*body, "password");
  // The current password is checked before the new one is held to the length rule; success answers
  // 204 with no body.
  if (!current || *current != user->password) {
    return send_error(res, 400, "wrong_password", "The current password is wrong.");
  }
  if (!password || password->size() < 10) {
    return send_error(res, 422, "weak_password", "The password is too short.");
  }
  user->password = *password;
  res.status = 204;
}

}  // namespace kavelo::testing
