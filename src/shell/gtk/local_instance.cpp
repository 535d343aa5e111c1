/*
 * Keeps one launcher per user with a Unix socket. claim takes a file lock, then either connects to
 * a listening launcher and sends its text arguments as a JSON array, or replaces the stale socket
 * file and listens. listen hooks the socket into the GLib main loop, where each same-user
 * connection becomes a Peer that is read without blocking until the sender closes, and is dropped
 * on error, on an oversized message or after five seconds; a whole message that parses as an array
 * reaches the launch callback.
 */
#include "shell/gtk/local_instance.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/json.hpp"
#include "common/text.hpp"

namespace kavelo::shell {
namespace {

// A message larger than 1 MiB is dropped, and a peer gets 5 seconds to send its message and close.
constexpr std::size_t max_message_bytes = 1u << 20;
constexpr unsigned peer_limit_seconds = 5;

std::string error_text(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

tl::expected<sockaddr_un, std::string> address_of(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The length must leave room for the terminating NUL that the memcpy below also copies.
  if (path.size() >= sizeof address.sun_path)
    return tl::unexpected("socket path too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a closed reader into an error return instead of SIGPIPE; a zero-byte send
    // also counts as failure, so the loop cannot spin.
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

LocalInstance::~LocalInstance() {
  while (!peers_.empty()) drop_peer(*peers_.front());
  if (watch_) g_source_remove(watch_);
  // Only a primary has a listening descriptor, so only it removes the socket file.
  if (listen_fd_.valid()) ::unlink(socket_path_.c_str());
}

tl::expected<LocalInstance::Role, std::string> LocalInstance::claim(
    const std::vector<std::string>& args) {
  std::filesystem::path dir = std::filesystem::path(g_get_user_runtime_dir()) / "kavelo";
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return tl::unexpected(error_text("mkdir"));
  socket_path_ = (dir / "instance.sock").string();
  auto address = address_of(socket_path_);
  if (!address) return tl::unexpected(address.error());

  // Two launchers started together must not both become primary.
  UniqueFd lock(::open((dir / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.get() < 0) return tl::unexpected(error_text("open lock"));
  // The lock is held until this function returns and its descriptor closes, so the connect, unlink
  // and bind below happen for one launcher at a time.
  if (::flock(lock.get(), LOCK_EX) != 0) return tl::unexpected(error_text("flock"));

  UniqueFd peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (peer.get() < 0) return tl::unexpected(error_text("socket"));
  // A successful connect means a primary is listening, so this launch only forwards.
  if (::connect(peer.get(), reinterpret_cast<sockaddr*>(&*address), sizeof *address) == 0) {
    // An argument that is not text cannot travel as JSON; like the first launch, the
    // launcher only needs the ones that are.
    Json texts = Json::array();
    for (const auto& arg : args) {
      if (text::is_valid_utf8(arg)) texts.push_back(arg);
    }
    auto message = json::compact(texts);
    if (!message) return tl::unexpected("arguments: " + message.error());
    if (!write_all(peer.get(), *message)) return tl::unexpected(error_text("send"));
    return Role::forwarded;
  }

  // Nobody listens: a socket file left by a launcher that died is replaced.
  ::unlink(socket_path_.c_str());
  // Non-blocking, so an accept with nothing pending returns at once instead of stalling the main
  // loop.
  UniqueFd server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (server.get() < 0) return tl::unexpected(error_text("socket"));
  if (::bind(server.get(), reinterpret_cast<sockaddr*>(&*address), sizeof *address) != 0) {
    return tl::unexpected(error_text("bind"));
  }
  if (::listen(server.get(), 8) != 0) return tl::unexpected(error_text("listen"));
  listen_fd_ = std::move(server);
  return Role::primary;
}

void LocalInstance::listen(std::function<void(std::vector<std::string>)> on_launch) {
  on_launch_ = std::move(on_launch);
  watch_ = g_unix_fd_add(
      listen_fd_.get(), G_IO_IN,
      [](int fd, GIOCondition, gpointer data) -> gboolean {
        static_cast<LocalInstance*>(data)->accept_peer(fd);
        return G_SOURCE_CONTINUE;
      },
      this);
}

void LocalInstance::accept_peer(int listen_fd) {
  UniqueFd fd(::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (fd.get() < 0) return;
  // Only a connection from the same user id is kept; any other is closed when fd leaves scope.
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
      credentials.uid != ::getuid()) {
    return;
  }
  auto peer = std::make_unique<Peer>();
  peer->owner = this;
  peer->fd = std::move(fd);
  // The message is read as it arrives, never waited for: a slow peer must not hold the
  // window. One that has not finished within the limit is dropped.
  peer->watch = g_unix_fd_add(
      peer->fd.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](int, GIOCondition, gpointer data) -> gboolean {
        auto* peer = static_cast<Peer*>(data);
        return peer->owner->read_peer(*peer) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      peer.get());
  peer->timer = g_timeout_add_seconds(
      peer_limit_seconds,
      [](gpointer data) -> gboolean {
        auto* peer = static_cast<Peer*>(data);
        // The timer clears its own id before dropping, so drop_peer does not remove the source
        // that is running.
        peer->timer = 0;
        peer->owner->drop_peer(*peer);
        return G_SOURCE_REMOVE;
      },
      peer.get());
  peers_.push_back(std::move(peer));
}

bool LocalInstance::read_peer(Peer& peer) {
  char buffer[4096];
  while (true) {
    ssize_t n = ::recv(peer.fd.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;  // more to come
    // A read error or growth past the limit ends the peer without calling the launch callback.
    if (n < 0 || peer.bytes.size() + static_cast<std::size_t>(n) > max_message_bytes) break;
    if (n == 0) {
      // The peer wrote its arguments and closed: the message is whole.
      Json message = json::parse(peer.bytes).value_or(Json());
      std::vector<std::string> args;
      if (message.is_array()) {
        for (const auto& arg : message) {
          if (arg.is_string()) args.push_back(arg.get<std::string>());
        }
      }
      peer.watch = 0;  // removed by the caller's return value
      // The arguments are copied out first because drop_peer frees the peer and its bytes; the
      // callback runs after that.
      drop_peer(peer);
      if (message.is_array()) on_launch_(std::move(args));
      return false;
    }
    peer.bytes.append(buffer, static_cast<std::size_t>(n));
  }
  peer.watch = 0;
  drop_peer(peer);
  return false;
}

void LocalInstance::drop_peer(Peer& peer) {
  if (peer.watch) g_source_remove(peer.watch);
  if (peer.timer) g_source_remove(peer.timer);
  // Erasing the owning pointer destroys the Peer and closes its socket, so callers must not touch
  // it afterwards.
  std::erase_if(peers_, [&](const std::unique_ptr<Peer>& p) { return p.get() == &peer; });
}

}  // namespace kavelo::shell
