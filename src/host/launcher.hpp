#pragma once

#include <filesystem>

#include "api/session.hpp"
#include "app/dispatcher.hpp"
#include "command/context.hpp"
#include "command/worker_pool.hpp"
#include "platform/linux/login_item.hpp"
#include "platform/linux/secret_keychain.hpp"
#include "platform/linux/system.hpp"
#include "platform/notifier.hpp"
#include "platform/shell.hpp"

namespace kavelo::host {

// The core as every shell without a window of its own assembles it: the Linux services, the
// two pools, the account session, the context and the dispatcher. The shell and the notifier
// belong to the caller and outlive this.
struct Launcher {
  // `window_program`: the windowed launcher a login item starts.
  Launcher(platform::Shell& shell, platform::Notifier& notifier,
           const std::filesystem::path& window_program)
      : login_item(window_program),
        context{{shell, keychain, notifier, login_item, system}, pool, blocking_pool, session},
        dispatcher(context) {}

  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  platform::linux_desktop::SecretKeychain keychain;
  platform::linux_desktop::LinuxSystem system;
  platform::linux_desktop::AutostartLoginItem login_item;
  command::WorkerPool pool{64};
  command::WorkerPool blocking_pool{16};
  api::Session session{keychain};
  command::Context context;
  app::Dispatcher dispatcher;
};

}  // namespace kavelo::host
