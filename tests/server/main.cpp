// kavelo-test-server [--port N]: the tests' account server on 127.0.0.1. Prints the port it
// listens on as its first line of output and serves until it is stopped.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "server/test_server.hpp"

int main(int argc, char** argv) {
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: kavelo-test-server [--port N]\n");
      return 2;
    }
  }
  kavelo::testing::TestServer server;
  if (server.bind(port) < 0) {
    std::fprintf(stderr, "kavelo-test-server: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  std::printf("%d\n", server.port());
  std::fflush(stdout);
  server.serve();
  return 0;
}
