#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/json.hpp"

namespace kavelo::testing {

// The launcher's update origin: HTTPS on loopback with the test root, serving the manifest and
// package the test puts in. It counts package requests that overlap.
struct UpdateOrigin {
  std::unique_ptr<httplib::SSLServer> server =
      std::make_unique<httplib::SSLServer>((std::string(KAVELO_TLS_DIR) + "/server.pem").c_str(),
                                           (std::string(KAVELO_TLS_DIR) + "/server.key").c_str());
  std::thread thread;
  int port = 0;
  std::mutex mutex;
  int manifest_status = 200;
  std::string manifest;
  std::string package;
  std::vector<std::string> accepts;
  std::chrono::milliseconds package_delay{0};
  std::atomic<int> package_requests{0};
  std::atomic<int> serving{0};
  std::atomic<int> most_at_once{0};

  UpdateOrigin() {
    server->Get("/launcher-stable.json",
                [this](const httplib::Request& req, httplib::Response& res) {
                  std::lock_guard lock(mutex);
                  accepts.push_back(req.get_header_value("Accept"));
                  res.status = manifest_status;
                  if (manifest_status != 204) res.set_content(manifest, "application/json");
                });
    server->Get("/pkg.tar.gz", [this](const httplib::Request& req, httplib::Response& res) {
      ++package_requests;
      int now = ++serving;
      for (int seen = most_at_once; now > seen && !most_at_once.compare_exchange_weak(seen, now);) {
      }
      std::this_thread::sleep_for(package_delay);
      {
        std::lock_guard lock(mutex);
        accepts.push_back(req.get_header_value("Accept"));
        res.set_content(package, "application/octet-stream");
      }
      --serving;
    });
    port = server->bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server->listen_after_bind(); });
    while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~UpdateOrigin() {
    server->stop();
    thread.join();
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port); }
  void offer(const std::string& version, const std::string& signature) {
    Json m = {{"version", version},
              {"notes", "Faster."},
              {"platforms",
               {{"darwin-aarch64", {{"url", url() + "/pkg.tar.gz"}, {"signature", signature}}}}}};
    std::lock_guard lock(mutex);
    manifest = m.dump();
  }
};

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Signs `file` with the development update key by Debian's minisign: pre-hashed ("ED") by
// default, the legacy form ("Ed") with `legacy`. Returns the signature file, empty on failure.
inline std::string minisign(const std::filesystem::path& file, bool legacy = false) {
  std::string command = "minisign -S -s " + std::string(KAVELO_KEYS_DIR) + "/update.key -m " +
                        file.string() + " -x " + file.string() + ".minisig -t 'kavelo test'" +
                        " >/dev/null" + (legacy ? " -l" : "");
  if (std::system(command.c_str()) != 0) return {};
  return read_bytes(file.string() + ".minisig");
}

// A package as the maker builds it: the folder `dir`/kavelo (holding at least an executable
// "kavelo") packed with tar and gzip. Empty on failure.
inline std::string pack_launcher(const std::filesystem::path& dir) {
  std::string command =
      "tar -C " + dir.string() + " -czf " + (dir / "pkg.tar.gz").string() + " kavelo";
  if (std::system(command.c_str()) != 0) return {};
  return read_bytes(dir / "pkg.tar.gz");
}

}  // namespace kavelo::testing
