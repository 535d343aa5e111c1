/*
 * Serves a regular file from below a root folder for GET requests, optionally changing its bytes
 * or how they are sent so that download failures can be reproduced. set_root stores a canonical
 * root under a mutex, and serve copies it under the same mutex, so the root can change while
 * requests are in flight. serve reads the whole file into memory and applies any size change
 * first. It then sends the body in one of three ways: a chunked body that ignores Range, a plain
 * body the library can cut to a range, or a sized provider that trickles or stops early.
 */
#include "server/files.hpp"

#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace kavelo::testing {
namespace {

// Maps the extension to a Content-Type by exact comparison, so an upper-case ".PNG" falls through
// to application/octet-stream.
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
  // weakly_canonical resolves "..", "." and symlinks in the existing part of the path, so serve
  // can compare requested paths against this root component by component.
  root_ = std::filesystem::weakly_canonical(root);
}

bool OriginFiles::serve(const httplib::Request& req, httplib::Response& res,
                        const FileFault& fault) const {
  std::optional<std::filesystem::path> root;
  {
    std::lock_guard guard(lock_);
    // Copied so the lock is released before any file I/O; a later set_root does not affect this
    // request.
    root = root_;
  }
  if (!root || req.method != "GET" || req.path.empty() || req.path.front() != '/') return false;
  // Only files below the root, whatever the request path says.
  const auto path = std::filesystem::weakly_canonical(*root / req.path.substr(1));
  // std::mismatch walks the root's components against the resolved path's, and the request stays
  // inside only if every root component matched. For example, root /srv/o and request "/../x"
  // resolve to /srv/x, which differs at "o" versus "x" and is refused.
  const auto [end, _] = std::mismatch(root->begin(), root->end(), path.begin(), path.end());
  if (end != root->end() || !std::filesystem::is_regular_file(path)) return false;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream read;
  read << in.rdbuf();
  std::string bytes = read.str();
  if (fault.size_delta < 0) {
    // Shortening clamps at zero: a 4-byte file with size_delta -10 becomes empty instead of
    // wrapping the unsigned size.
    bytes.resize(bytes.size() -
                 std::min(bytes.size(), static_cast<std::size_t>(-fault.size_delta)));
  } else if (fault.size_delta > 0) {
    // A positive delta pads with 'X' bytes, so the served length and content differ from the
    // file's.
    bytes.append(static_cast<std::size_t>(fault.size_delta), 'X');
  }
  if (fault.ignore_range) {
    // A chunked body is one the library cannot cut to the requested range.
    res.status = 200;
    // Held by a shared_ptr because the provider lambda is copied and called after serve has
    // returned.
    auto whole = std::make_shared<std::string>(std::move(bytes));
    res.set_chunked_content_provider(content_type(path),
                                     [whole](std::size_t offset, httplib::DataSink& sink) {
                                       // Each call writes everything from offset to the end, and
                                       // the following call, whose offset is then at the size,
                                       // ends the body.
                                       if (offset < whole->size()) {
                                         sink.write(whole->data() + offset, whole->size() - offset);
                                       } else {
                                         sink.done();
                                       }
                                       return true;
                                     });
    return true;
  }
  // With no cut or pause to simulate, a plain body is enough; the other faults need a provider
  // that controls each write.
  if (!fault.drop_after && fault.trickle_ms == 0) {
    // The status is left to the library, which answers a range request with 206.
    res.set_content(bytes, content_type(path));
    return true;
  }
  auto shared = std::make_shared<std::string>(std::move(bytes));
  const auto drop_after = fault.drop_after;
  const auto pause = std::chrono::milliseconds(fault.trickle_ms);
  // Counts bytes written across all provider calls of this response, so drop_after stops at a
  // total rather than at the offset of a single call.
  auto sent = std::make_shared<std::size_t>(0);
  res.set_content_provider(shared->size(), content_type(path),
                           [shared, drop_after, pause, sent](std::size_t offset, std::size_t length,
                                                             httplib::DataSink& sink) {
                             // Trickling caps each write at 1 KiB so that the pause falls between
                             // pieces. For example, 2500 bytes go out as 1024, 1024 and 452.
                             std::size_t piece =
                                 pause.count() > 0 ? std::min<std::size_t>(length, 1024) : length;
                             if (drop_after) {
                               if (*sent >= *drop_after)
                                 return false;  // cuts the connection mid-body
                               // Trims the last piece so the total lands exactly on the limit.
                               // With drop_after 1500 and trickling, the writes are 1024 and then
                               // 476, and the third call returns false.
                               piece = std::min(piece, *drop_after - *sent);
                             }
                             if (pause.count() > 0) std::this_thread::sleep_for(pause);
                             sink.write(shared->data() + offset, piece);
                             *sent += piece;
                             return true;
                           });
  return true;
}

}  // namespace kavelo::testing
