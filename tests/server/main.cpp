// kavelo-test-server [--port N] [--origin DIR]: the tests' account server on 127.0.0.1, and with
// --origin also a catalog origin serving DIR's files. Prints the port it listens on as its
// first line of output and serves until it is stopped.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "server/test_server.hpp"

int main(int argc, char** argv) {
  int port = 0;
  kavelo::testing::TestServer server;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (arg == "--origin" && i + 1 < argc) {
      server.serve_files(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: kavelo-test-server [--port N] [--origin DIR]\n");
      return 2;
    }
  }
  if (server.bind(port) < 0) {
    std::fprintf(stderr, "kavelo-test-server: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  std::printf("%d\n", server.port());
  std::fflush(stdout);
  server.serve();
  return 0;
}
