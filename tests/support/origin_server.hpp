#pragma once

#include <filesystem>
#include <string>

#include "common/json.hpp"
#include "support/child_process.hpp"
#include "support/temp_home.hpp"

namespace kavelo::testing {

// kavelo-test-server serving the folder `origin` on a free loopback port, with the launcher
// of `home` pointed at it for both the catalog and the account API.
class OriginServer {
 public:
  OriginServer(TempHome& home, const std::filesystem::path& origin);

  int port() const { return port_; }
  const std::string& url() const { return url_; }
  // The requests the server has answered, oldest first.
  Json requests() const;
  // Replaces the server's rules for answering (redirects, failures, pauses).
  void script(const Json& rules) const;

 private:
  ChildProcess process_;
  int port_ = 0;
  std::string url_;
};

}  // namespace kavelo::testing
