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

namespace kavelo::shell {
namespace {

constexpr std::size_t max_message_bytes = 1u << 20;

std::string error_text(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

tl::expected<sockaddr_un, std::string> address_of(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path)
    return tl::unexpected("socket path too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

LocalInstance::~LocalInstance() {
  if (watch_) g_source_remove(watch_);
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
  if (::flock(lock.get(), LOCK_EX) != 0) return tl::unexpected(error_text("flock"));

  UniqueFd peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (peer.get() < 0) return tl::unexpected(error_text("socket"));
  if (::connect(peer.get(), reinterpret_cast<sockaddr*>(&*address), sizeof *address) == 0) {
    auto message = json::compact(Json(args));
    if (!message) return tl::unexpected("arguments: " + message.error());
    if (!write_all(peer.get(), *message)) return tl::unexpected(error_text("send"));
    return Role::forwarded;
  }

  // Nobody listens: a socket file left by a launcher that died is replaced.
  ::unlink(socket_path_.c_str());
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
        auto& self = *static_cast<LocalInstance*>(data);
        UniqueFd peer(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
        if (peer.get() < 0) return G_SOURCE_CONTINUE;
        ucred credentials{};
        socklen_t size = sizeof credentials;
        if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
            credentials.uid != ::getuid()) {
          return G_SOURCE_CONTINUE;
        }
        // The peer writes its arguments at once and closes; a stuck peer is given up on.
        timeval limit{2, 0};
        ::setsockopt(peer.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::string bytes;
        char buffer[4096];
        while (bytes.size() < max_message_bytes) {
          ssize_t n = ::recv(peer.get(), buffer, sizeof buffer, 0);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) break;
          bytes.append(buffer, static_cast<std::size_t>(n));
        }
        Json message = json::parse(bytes).value_or(Json());
        if (!message.is_array()) return G_SOURCE_CONTINUE;
        std::vector<std::string> args;
        for (const auto& arg : message) {
          if (arg.is_string()) args.push_back(arg.get<std::string>());
        }
        self.on_launch_(std::move(args));
        return G_SOURCE_CONTINUE;
      },
      this);
}

}  // namespace kavelo::shell
