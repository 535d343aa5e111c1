/*
 * An acceptor thread polls the listener every 50 ms and starts one thread per connection. Each
 * connection thread reads the request head, records it and hands the connection to the handler.
 * One mutex guards the stopping flag, the open descriptors, the recorded heads and the thread
 * list. The destructor sets the flag, shuts down open sockets so blocked reads and sends end,
 * wakes pausing handlers, and joins every thread before closing the listener.
 */
#include "support/raw_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace kavelo::testing {

bool RawServer::Connection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE;
    // partial writes loop until every byte is out.
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool RawServer::Connection::pause(std::chrono::milliseconds wait) {
  std::unique_lock lock(server_.mutex_);
  // wait_for returns the predicate's value, so it is true when stopping was set before the wait
  // ran out; negating it gives false on stop.
  return !server_.stopping_changed_.wait_for(lock, wait, [this] { return server_.stopping_; });
}

RawServer::RawServer(Handler handler, const std::string& address)
    : handler_(std::move(handler)), address_(address) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  ::inet_pton(AF_INET, address.c_str(), &where.sin_addr);
  // The zeroed address has port 0, so bind picks a free port, which getsockname then reads back.
  socklen_t size = sizeof where;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&where), size) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&where), &size) != 0) {
    throw std::runtime_error("cannot listen on " + address);
  }
  port_ = ntohs(where.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

RawServer::~RawServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  stopping_changed_.notify_all();
  acceptor_.join();
  for (auto& thread : threads_) thread.join();
  ::close(listener_);
}

std::string RawServer::url(const std::string& path) const {
  return "http://" + address_ + ":" + std::to_string(port_) + path;
}

std::vector<std::string> RawServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void RawServer::accept_loop() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, 50) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_.push_back(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

void RawServer::serve(int fd) {
  Connection connection(*this, fd);
  char buffer[4096];
  // Reads until the blank line that ends the head; any bytes after it stay in request_. A peer
  // that closes earlier is neither recorded nor handed to the handler.
  while (connection.request_.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    connection.request_.append(buffer, static_cast<std::size_t>(n));
  }
  if (connection.request_.find("\r\n\r\n") != std::string::npos) {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(connection.request_);
    }
    handler_(connection);
  }
  // The descriptor is closed and dropped from open_ under the lock, so the destructor never shuts
  // down a number that was already closed.
  std::lock_guard lock(mutex_);
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  std::erase(open_, fd);
}

}  // namespace kavelo::testing
