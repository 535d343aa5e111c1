#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "api/session.hpp"
#include "app/dispatcher.hpp"
#include "command/worker_pool.hpp"
#include "headless/host.hpp"
#include "platform/fake/services.hpp"
#include "platform/linux/login_item.hpp"
#include "platform/linux/secret_keychain.hpp"
#include "platform/linux/system.hpp"

int main() {
  using namespace kavelo;
  // Read now: once an update has replaced the program's folder, /proc/self/exe names the old,
  // deleted program.
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  headless::HeadlessShell shell(stdout, self.string());
  platform::linux_desktop::SecretKeychain keychain;
  // Desktop notifications arrive with the window shell; until then the host only records them.
  platform::fake::FakeNotifier notifier;
  platform::linux_desktop::LinuxSystem system;
  // The login item starts the windowed launcher that is installed beside this program.
  platform::linux_desktop::AutostartLoginItem login_item(self.parent_path() / "kavelo");

  command::WorkerPool pool(64);
  command::WorkerPool blocking_pool(16);
  api::Session session{keychain};
  command::Context context{
      {shell, keychain, notifier, login_item, system}, pool, blocking_pool, session};
  app::Dispatcher dispatcher(context);

  int code = headless::serve(shell, dispatcher, STDIN_FILENO);
  std::fflush(stdout);
  // Tasks still running (a download, a sign-in) are not waited for; a partial download
  // resumes next time.
  std::_Exit(code);
}
