/*
 * Sends one install-progress event to the shell, with the product, phase, byte counts and message
 * in a JSON object, and discards the emit result.
 */
#include "installer/progress.hpp"

namespace kavelo::installer {

void emit(platform::Shell& shell, std::string_view product_id, std::string_view phase,
          std::uint64_t received, std::uint64_t total, std::string_view message) {
  Json payload = Json::object();
  payload["product_id"] = product_id;
  payload["phase"] = phase;
  payload["received"] = received;
  payload["total"] = total;
  payload["message"] = message;
  (void)shell.emit("install-progress", payload);
}

}  // namespace kavelo::installer
