#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "headless/host.hpp"
#include "host/launcher.hpp"
#include "platform/fake/services.hpp"

int main() {
  using namespace kavelo;
  // Read now: once an update has replaced the program's folder, /proc/self/exe names the old,
  // deleted program.
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  headless::HeadlessShell shell(stdout, self.string());
  // Desktop notifications arrive with the window shell; until then the host only records them.
  platform::fake::FakeNotifier notifier;
  // The login item starts the windowed launcher that is installed beside this program.
  host::Launcher launcher(shell, notifier, self.parent_path() / "kavelo");

  int code = headless::serve(shell, launcher.dispatcher, STDIN_FILENO);
  std::fflush(stdout);
  // Tasks still running (a download, a sign-in) are not waited for; a partial download
  // resumes next time.
  std::_Exit(code);
}
