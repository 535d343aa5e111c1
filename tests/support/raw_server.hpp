#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kavelo::testing {

// A loopback server that writes raw bytes, for replies no HTTP server library would send: a
// head that trickles in a line at a time, a redirect whose body never ends, a status line of
// the server's own wording. Each connection runs `handler` on a thread of its own once the
// request head has been read.
class RawServer {
 public:
  class Connection {
   public:
    const std::string& request() const { return request_; }
    // False once the client or the server has gone.
    bool send(std::string_view bytes);
    // False once the server is stopping.
    bool pause(std::chrono::milliseconds wait);

   private:
    friend class RawServer;
    Connection(RawServer& server, int fd) : server_(server), fd_(fd) {}
    RawServer& server_;
    int fd_;
    std::string request_;
  };
  using Handler = std::function<void(Connection&)>;

  explicit RawServer(Handler handler, const std::string& address = "127.0.0.1");
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const;
  // The request heads received so far.
  std::vector<std::string> requests() const;

 private:
  void accept_loop();
  void serve(int fd);

  Handler handler_;
  std::string address_;
  int listener_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopping_changed_;
  bool stopping_ = false;
  std::vector<int> open_;
  std::vector<std::string> requests_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace kavelo::testing
