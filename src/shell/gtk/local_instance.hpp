#pragma once

#include <functional>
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

  // Becomes the primary launcher, or gives `args` to the running one.
  tl::expected<Role, std::string> claim(const std::vector<std::string>& args);

  // Primary only: from now on the main loop passes the arguments of each later launch, from
  // a peer of the same user, to `on_launch`.
  void listen(std::function<void(std::vector<std::string>)> on_launch);

 private:
  UniqueFd listen_fd_;
  unsigned watch_ = 0;
  std::string socket_path_;
  std::function<void(std::vector<std::string>)> on_launch_;
};

}  // namespace kavelo::shell
