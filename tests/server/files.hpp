#pragma once

#include <httplib.h>

#include <filesystem>
#include <mutex>
#include <optional>

#include "server/script.hpp"

namespace kavelo::testing {

// Static files below one folder, served for GET: the catalog origin ("catalog.json",
// "catalog.json.sig", icons) and package downloads, with range requests. Tests vary what it
// serves by rewriting the files, or by scripting replies for a path.
class OriginFiles {
 public:
  void set_root(std::filesystem::path root);
  // Answers the request when it names a regular file below the root; false otherwise.
  // A fault changes how the file's bytes go out.
  bool serve(const httplib::Request& req, httplib::Response& res,
             const FileFault& fault = {}) const;

 private:
  mutable std::mutex lock_;
  std::optional<std::filesystem::path> root_;
};

}  // namespace kavelo::testing
