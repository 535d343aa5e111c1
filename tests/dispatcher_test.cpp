/*
 * Tests the command layer that sits between the UI and the launcher. The tests cover the static
 * command table, dispatch by exact name, the window check in handle_call, the error texts from
 * argument extraction, and the threading rules. Pool commands run off the main thread, and their
 * replies come back only through callbacks posted to the fake shell, which the tests drain with
 * run_posted_within. A keychain that blocks until released shows that a slow session lookup never
 * delays UI-thread commands.
 */
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "app/command_table.hpp"
#include "command/args.hpp"
#include "support/fake_context.hpp"
#include "support/temp_home.hpp"

namespace kavelo {
namespace {

using testing::FakeLauncher;

TEST(CommandTable, HoldsEachCommandOnce) {
  std::set<std::string_view> names;
  for (const auto& command : app::command_table()) names.insert(command.name);
  // 34 distinct names and 34 table entries together mean that no name appears twice.
  EXPECT_EQ(names.size(), 34u);
  EXPECT_EQ(app::command_table().size(), 34u);
  for (const char* name :
       {"session", "install", "app_sizes", "launcher_update_install", "clear_cache", "get_settings",
        "set_settings", "install_version", "rollback", "hold_product", "kept_sizes", "free_kept",
        "product_releases", "verify_product"}) {
    EXPECT_TRUE(names.contains(name)) << name;
  }
}

class Dispatch : public testing::HomeTest {
 protected:
  FakeLauncher launcher;
};

TEST_F(Dispatch, SelectsByExactNameOnly) {
  // Changed case, a trailing space, a shortened name, an empty name and an unknown name are each
  // not found. The error is a Json string.
  for (const char* name : {"Session", "get_settings ", "GET_SETTINGS", "get_setting", "", "x"}) {
    SCOPED_TRACE(name);
    auto reply = launcher.call(name);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), Json(std::string("Command ") + name + " not found"));
  }
  EXPECT_TRUE(launcher.call("get_settings"));
}

TEST_F(Dispatch, CommandsWithoutABodyYetAreNotFound) {
  for (const auto& command : app::command_table()) {
    // A table entry with a null body answers exactly like an unknown name.
    if (command.body != nullptr) continue;
    SCOPED_TRACE(command.name);
    auto reply = launcher.call(std::string(command.name));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), Json("Command " + std::string(command.name) + " not found"));
  }
}

TEST_F(Dispatch, OnlyTheMainWindowMayCall) {
  std::optional<command::Reply> reply;
  // A call from the "settings-popup" window is refused, and the reply arrives before handle_call
  // returns.
  app::handle_call(launcher.dispatcher, "settings-popup", {"set_settings", Json::object()},
                   [&](command::Reply r) { reply = std::move(r); });
  ASSERT_TRUE(reply && !*reply);
  EXPECT_EQ(reply->error(), Json("Command set_settings not allowed by ACL"));
  // The refused set_settings left no settings file behind.
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "settings.json"));
}

TEST(Arguments, MissingAndWrongTypedMembersGiveTheCommandLayerTexts) {
  struct Case {
    const char* command;
    const char* args;
    const char* key;
    bool boolean;
    const char* expected;
  };
  const std::array<Case, 7> cases = {{
      {"install", R"({"action": "install"})", "productId", false,
       "command install missing required key productId"},
      {"uninstall", R"({"productId": "a", "deleteData": "yes"})", "deleteData", true,
       "invalid args `deleteData` for command `uninstall`: invalid type: string, expected a "
       "boolean"},
      {"uninstall", R"({"deleteData": 1})", "deleteData", true,
       "invalid args `deleteData` for command `uninstall`: invalid type: integer `1`, expected a "
       "boolean"},
      {"launch", R"({"productId": null})", "productId", false,
       "invalid args `productId` for command `launch`: invalid type: null, expected a string"},
      {"launch", R"({"productId": 7})", "productId", false,
       "invalid args `productId` for command `launch`: invalid type: integer `7`, expected a "
       "string"},
      {"launch", R"({"productid": "a"})", "productId", false,
       "command launch missing required key productId"},
      {"notify", R"({"title": ["t"]})", "title", false,
       "invalid args `title` for command `notify`: invalid type: sequence, expected a string"},
  }};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    command::Call call{c.command, Json::parse(c.args)};
    // boolean chooses which extractor is run. Both give the same text for a missing key, while a
    // wrong type yields a message about the value's type.
    Json error = c.boolean ? command::args::boolean(call, c.key).error()
                           : command::args::string(call, c.key).error();
    EXPECT_EQ(error, Json(c.expected));
  }
  command::Call extra{"notify", Json::parse(R"({"title": "t", "body": "b", "icon": "x"})")};
  EXPECT_EQ(command::args::string(extra, "title").value(), "t") << "other members are ignored";
  // A missing key gives an empty result, while a key present with null gives a null Json, so
  // absent and null can be told apart.
  EXPECT_FALSE(command::args::any(command::Call{"api", Json::object()}, "body"));
  EXPECT_EQ(command::args::any(command::Call{"api", {{"body", nullptr}}}, "body"), Json(nullptr));
}

// A pool command that waits until both calls have started: neither can finish unless the
// two run at once, and each must still be answered on the main thread.
std::atomic<int> started{0};
// started is shared by both calls, and each call polls it for up to five seconds. A call that sees
// only itself fails with "ran alone", and a call that sees both returns its n argument.
command::Reply rendezvous(const command::Call& call, command::Context&) {
  ++started;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (started.load() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (started.load() < 2) return command::fail_local("ran alone");
  return call.args.value("n", Json(nullptr));
}

TEST(PoolCommands, TwoCallsIssuedTogetherBothGetRepliesOnTheMainThread) {
  // A one-entry table whose only command runs on the pool.
  static constexpr std::array<app::Command, 1> table = {{{"wait", app::RunsOn::pool, rendezvous}}};
  FakeLauncher launcher;
  app::Dispatcher dispatcher(launcher.context, table);
  const auto main_thread = std::this_thread::get_id();
  std::vector<Json> replies;
  for (int n : {1, 2}) {
    // dispatch returns true once it accepts the call. The callback records the reply or its error
    // and checks which thread it runs on.
    ASSERT_TRUE(dispatcher.dispatch({"wait", {{"n", n}}}, [&](command::Reply r) {
      EXPECT_EQ(std::this_thread::get_id(), main_thread);
      replies.push_back(r ? *r : r.error());
    }));
  }
  // The replies list is still empty right after both dispatches.
  EXPECT_TRUE(replies.empty()) << "pool commands reply after the dispatcher returns";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (replies.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    // Posted reply callbacks run only inside this drain, on the test's own thread.
    launcher.shell.run_posted_within(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(replies.size(), 2u);
  // The two calls may finish in either order, so the replies are compared as a set.
  EXPECT_EQ(std::set<Json>(replies.begin(), replies.end()), (std::set<Json>{Json(1), Json(2)}));
}

// A keychain that says nothing until the test lets it answer (or, so that a launcher that
// waits for it still ends, a bound far beyond any step of the test).
class SilentKeychain final : public platform::Keychain {
 public:
  void let_answer() {
    std::lock_guard lock(mutex_);
    may_answer_ = true;
    changed_.notify_all();
  }
  bool answered() {
    std::lock_guard lock(mutex_);
    return answered_;
  }
  // get waits up to 20 seconds for let_answer, then marks itself answered and returns "token" in
  // either case.
  tl::expected<std::optional<std::string>, std::string> get(std::string_view,
                                                            std::string_view) override {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [this] { return may_answer_; });
    answered_ = true;
    return std::optional<std::string>("token");
  }
  tl::expected<void, std::string> set(std::string_view, std::string_view,
                                      std::string_view) override {
    return {};
  }
  tl::expected<void, std::string> remove(std::string_view, std::string_view) override { return {}; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool may_answer_ = false;
  bool answered_ = false;
};

// While the keychain keeps `session` waiting, the main thread answers every other call.
TEST_F(Dispatch, AKeychainWaitNeverHoldsTheMainThread) {
  home.set_env("KAVELO_CATALOG", "");  // server mode: signed in means a stored token
  SilentKeychain keychain;
  api::Session session{keychain};
  // The context copies the fake launcher's parts but swaps in the silent keychain and a Session
  // built on it.
  command::Context context{
      {launcher.shell, keychain, launcher.notifier, launcher.login_item, launcher.system},
      launcher.pool,
      launcher.blocking_pool,
      session};
  app::Dispatcher dispatcher(context);
  std::optional<command::Reply> session_reply;
  std::optional<command::Reply> settings_reply;
  app::handle_call(dispatcher, "main", {"session", Json::object()},
                   [&](command::Reply r) { session_reply = std::move(r); });
  app::handle_call(dispatcher, "main", {"get_settings", Json::object()},
                   [&](command::Reply r) { settings_reply = std::move(r); });
  ASSERT_TRUE(settings_reply) << "a UI-thread command replies before the dispatcher returns";
  EXPECT_TRUE(*settings_reply);
  EXPECT_FALSE(keychain.answered()) << "get_settings waited for the keychain";
  // The session call is still waiting on the keychain, so it has not replied.
  EXPECT_FALSE(session_reply);

  keychain.let_answer();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // After the keychain is released, the session's reply arrives through posted callbacks, so the
  // loop drains them for up to ten seconds.
  while (!session_reply && std::chrono::steady_clock::now() < deadline) {
    launcher.shell.run_posted_within(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(session_reply && *session_reply);
  EXPECT_EQ((*session_reply)->at("signed_in"), true);
  EXPECT_EQ((*session_reply)->at("mode"), "server");
}

}  // namespace
}  // namespace kavelo
