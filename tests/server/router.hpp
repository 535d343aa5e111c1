#pragma once

#include <httplib.h>

#include <functional>
#include <map>
#include <string>
#include <utility>

namespace kavelo::testing {

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

// Routes by exact method and path. The test server records and scripts every request
// before it gets here, so each group of routes (accounts now, catalog and packages later)
// only adds its handlers.
class Router {
 public:
  void add(const std::string& method, const std::string& path, Handler handler) {
    routes_[{method, path}] = std::move(handler);
  }
  const Handler* find(const std::string& method, const std::string& path) const {
    auto it = routes_.find({method, path});
    return it == routes_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::pair<std::string, std::string>, Handler> routes_;
};

}  // namespace kavelo::testing
