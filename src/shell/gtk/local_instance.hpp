#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "common/unique_fd.hpp"

namespace kavelo::shell {

// One launcher per user when there is no D-Bus session bus to arbitrate: a Unix socket under
// the user's runtime directory. The first launcher listens on it; a later one hands its
// arguments over and ends.
class LocalInstance {
 public:
  enum class Role { primary, forwarded };

  LocalInstance() = default;
  ~LocalInstance();
  LocalInstance(const LocalInstance&) = delete;
  LocalInstance& operator=(const LocalInstance&) = delete;

  // Becomes the primary launcher, or gives `args` to the running one (those that are UTF-8
  // text; others are left out).
  tl::expected<Role, std::string> claim(const std::vector<std::string>& args);

  // Primary only: from now on the main loop passes the arguments of each later launch, from
  // a peer of the same user, to `on_launch`. Messages are read without blocking the loop.
  void listen(std::function<void(std::vector<std::string>)> on_launch);

 private:
  // A later launch whose message is still arriving.
  struct Peer {
    LocalInstance* owner = nullptr;
    UniqueFd fd;
    std::string bytes;
    unsigned watch = 0;
    unsigned timer = 0;
  };

  void accept_peer(int listen_fd);
  // False once the peer is done with (its message handled, or it failed) and dropped.
  bool read_peer(Peer& peer);
  void drop_peer(Peer& peer);

  UniqueFd listen_fd_;
  std::vector<std::unique_ptr<Peer>> peers_;
  unsigned watch_ = 0;
  std::string socket_path_;
  std::function<void(std::vector<std::string>)> on_launch_;
};

}  // namespace kavelo::shell
