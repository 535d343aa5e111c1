#include "google/loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kavelo::google {
namespace {

// One receive never returns more than this; the rest of a longer request is not read.
constexpr std::size_t max_request_bytes = 8192;

std::string system_error_text(int error) {
  return std::system_category().message(error);
}

// Waits until `fd` is readable or `deadline` passes. False on timeout.
tl::expected<bool, std::string> wait_readable(int fd, Clock::time_point deadline) {
  for (;;) {
    // Recomputed on each pass, so retries after EINTR and one-second wakes spend only the time
    // that is left.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // Wake at least once a second so a deadline far away is still met promptly.
    const int slice = static_cast<int>(std::min<long long>(left.count() + 1, 1000));
    int ready = ::poll(&p, 1, slice);
    if (ready > 0) return true;
    // A slice that times out (ready is 0) or an interrupted poll loops back to recompute `left`.
    if (ready < 0 && errno != EINTR) return tl::unexpected(system_error_text(errno));
  }
}

}  // namespace

tl::expected<std::optional<std::string>, std::string> Connection::read_once(
    Clock::time_point deadline) {
  auto ready = wait_readable(socket_.get(), deadline);
  if (!ready) return tl::unexpected(ready.error());
  if (!*ready) return std::nullopt;
  return receive();
}

tl::expected<std::string, std::string> Connection::receive() {
  // Sized up front and shrunk to what arrived; MSG_DONTWAIT keeps a call made without poll from
  // blocking, and a peer that closed gives n of zero and so the empty string.
  std::string bytes(max_request_bytes, '\0');
  ssize_t n;
  do {
    n = ::recv(socket_.get(), bytes.data(), bytes.size(), MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return tl::unexpected(system_error_text(errno));
  bytes.resize(static_cast<std::size_t>(n));
  return bytes;
}

void Connection::reply_and_close(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a send to a closed browser connection into an error instead of a SIGPIPE
    // that would end the process; a short send carries on from `done`.
    ssize_t n = ::send(socket_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // Zero, or any error other than EINTR, stops sending; the socket is closed either way.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  (void)socket_.close();
}

tl::expected<LoopbackListener, std::string> LoopbackListener::open() {
  // Close-on-exec, so the browser started for this sign-in never inherits the port.
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return tl::unexpected(system_error_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port zero lets the system pick a free port; getsockname below reads back which one it chose.
  address.sin_port = 0;
  if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket.get(), 16) != 0) {
    return tl::unexpected(system_error_text(errno));
  }
  socklen_t size = sizeof address;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return tl::unexpected(system_error_text(errno));
  }
  // ntohs turns the port from network byte order into host order.
  return LoopbackListener(std::move(socket), ntohs(address.sin_port));
}

tl::expected<std::optional<Connection>, std::string> LoopbackListener::accept(
    Clock::time_point deadline) {
  auto ready = wait_readable(socket_.get(), deadline);
  if (!ready) return tl::unexpected(ready.error());
  if (!*ready) return std::nullopt;
  return accept_waiting();
}

tl::expected<std::optional<Connection>, std::string> LoopbackListener::accept_waiting() {
  int fd;
  do {
    // SOCK_NONBLOCK on the accepted socket keeps its later recv calls from blocking; an
    // interrupted accept is retried.
    fd = ::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A peer that gave up between poll and accept, or nothing there after all.
    if (errno == ECONNABORTED || errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
    return tl::unexpected(system_error_text(errno));
  }
  return Connection(UniqueFd(fd));
}

std::string_view not_found_reply() {
  return "HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\n\r\n";
}

std::string_view done_page() {
  return "<!doctype html><meta charset=utf-8><title>KAVELO</title><body style="
         "\"font:16px -apple-system,sans-serif;display:grid;place-items:center;height:90vh;"
         "color:#1b2230\""
         "><p>Přihlášení dokončeno. Toto okno můžete zavřít a vrátit se do KAVELO.</p>";
}

std::string done_reply() {
  const std::string_view page = done_page();
  std::string reply =
      "HTTP/1.1 200 OK\r\ncontent-type: text/html; charset=utf-8\r\ncontent-length: ";
  // content-length counts the UTF-8 bytes of the page, not its characters, so the accented letters
  // count at their encoded size.
  reply += std::to_string(page.size());
  reply += "\r\nconnection: close\r\n\r\n";
  reply += page;
  return reply;
}

}  // namespace kavelo::google
