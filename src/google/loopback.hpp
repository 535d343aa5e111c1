#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "common/unique_fd.hpp"

namespace kavelo::google {

using Clock = std::chrono::steady_clock;

// One accepted browser connection.
class Connection {
 public:
  explicit Connection(UniqueFd socket) : socket_(std::move(socket)) {}
  // One read of at most 8192 bytes; nullopt when nothing arrived before `deadline`.
  tl::expected<std::optional<std::string>, std::string> read_once(Clock::time_point deadline);
  // Sends the bytes (failures ignored) and closes the connection.
  void reply_and_close(std::string_view bytes);

  int fd() const { return socket_.get(); }
  // One read of at most 8192 bytes once poll says the connection is readable: "" when the
  // peer closed it, the system's text when it failed (reset, for one).
  tl::expected<std::string, std::string> receive();

 private:
  UniqueFd socket_;
};

// The short-lived listener on 127.0.0.1 that receives the browser's redirect. Closed when
// it goes out of scope, so every way out of a sign-in closes the port.
class LoopbackListener {
 public:
  // Binds 127.0.0.1 with a port the system chooses. Fails with the system's text.
  static tl::expected<LoopbackListener, std::string> open();

  std::uint16_t port() const { return port_; }
  // The next connection, or nullopt when none came before `deadline`.
  tl::expected<std::optional<Connection>, std::string> accept(Clock::time_point deadline);

  int fd() const { return socket_.get(); }
  // The connection poll said is waiting; nullopt when it went away before it was taken.
  tl::expected<std::optional<Connection>, std::string> accept_waiting();

 private:
  LoopbackListener(UniqueFd socket, std::uint16_t port) : socket_(std::move(socket)), port_(port) {}
  UniqueFd socket_;
  std::uint16_t port_ = 0;
};

// The listener's two replies, byte for byte.
std::string_view not_found_reply();
std::string done_reply();
std::string_view done_page();

}  // namespace kavelo::google
