#include "server/files.hpp"

#include <fstream>
#include <sstream>

namespace kavelo::testing {
namespace {

const char* content_type(const std::filesystem::path& path) {
  const auto ext = path.extension();
  if (ext == ".json") return "application/json";
  if (ext == ".sig") return "text/plain";
  if (ext == ".png") return "image/png";
  return "application/octet-stream";
}

}  // namespace

void OriginFiles::set_root(std::filesystem::path root) {
  std::lock_guard guard(lock_);
  root_ = std::filesystem::weakly_canonical(root);
}

bool OriginFiles::serve(const httplib::Request& req, httplib::Response& res) const {
  std::optional<std::filesystem::path> root;
  {
    std::lock_guard guard(lock_);
    root = root_;
  }
  if (!root || req.method != "GET" || req.path.empty() || req.path.front() != '/') return false;
  // Only files below the root, whatever the request path says.
  const auto path = std::filesystem::weakly_canonical(*root / req.path.substr(1));
  const auto [end, _] = std::mismatch(root->begin(), root->end(), path.begin(), path.end());
  if (end != root->end() || !std::filesystem::is_regular_file(path)) return false;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // The status is left to the library, which answers a range request with 206.
  res.set_content(bytes.str(), content_type(path));
  return true;
}

}  // namespace kavelo::testing
