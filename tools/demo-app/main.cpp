// The demo products' application program: stays up, silently, until it is asked to quit.
// A native program rather than a script, so that its command line starts with its own path
// inside the bundle, which is how the launcher recognises a running product.
#include <signal.h>

int main() {
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGTERM);
  sigaddset(&quit, SIGINT);
  sigprocmask(SIG_BLOCK, &quit, nullptr);
  int received = 0;
  while (sigwait(&quit, &received) != 0) {
  }
  return 0;
}
