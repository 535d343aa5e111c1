#pragma once

#include <chrono>
#include <optional>

#include "api/session.hpp"
#include "app/dispatcher.hpp"
#include "command/context.hpp"
#include "platform/fake/services.hpp"
#include "platform/fake/shell.hpp"

namespace kavelo::testing {

// A dispatcher over fake platform services, with the test's thread as the main thread.
struct FakeLauncher {
  platform::fake::FakeShell shell;
  platform::fake::FakeKeychain keychain;
  platform::fake::FakeNotifier notifier;
  platform::fake::FakeLoginItem login_item;
  platform::fake::FakeSystem system;
  command::WorkerPool pool{8};
  command::WorkerPool blocking_pool{2};
  api::Session session{keychain};
  command::Context context{
      {shell, keychain, notifier, login_item, system}, pool, blocking_pool, session};
  app::Dispatcher dispatcher{context};

  // Calls a command as the main window does and pumps the main thread until it is answered
  // (a pool command within 10 s, far beyond what any local command needs).
  command::Reply call(const std::string& name, Json args = Json::object()) {
    std::optional<command::Reply> reply;
    app::handle_call(dispatcher, "main", {name, std::move(args)},
                     [&reply](command::Reply r) { reply = std::move(r); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!reply && std::chrono::steady_clock::now() < deadline) {
      shell.run_posted_within(std::chrono::milliseconds(50));
    }
    if (!reply) return tl::unexpected(Json("no reply"));
    return *reply;
  }
};

}  // namespace kavelo::testing
