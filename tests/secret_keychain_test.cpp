/*
 * Tests the Linux SecretKeychain over three kinds of session bus: a live secret service, an
 * address with nothing behind it, and a socket that accepts connections but never answers. Items
 * are keyed by service and account, and set replaces an existing item. Removing an absent item
 * succeeds. When the service cannot be reached, each operation reports the same error within the
 * limit given to the constructor.
 */
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/linux/secret_keychain.hpp"

namespace kavelo {
namespace {

using platform::linux_desktop::SecretKeychain;

// Runs inside a private session with an unlocked GNOME Keyring (tests/with_keyring.sh).
TEST(SecretKeychain, StoresReplacesAndRemovesOneItemPerServiceAndAccount) {
  SecretKeychain keychain;
  // get succeeds with no value for an absent item, so .value() unwraps the success and compares it
  // against nullopt.
  EXPECT_EQ(keychain.get("cz.kavelo.launcher", "session").value(), std::nullopt);

  ASSERT_TRUE(keychain.set("cz.kavelo.launcher", "session", "tok-1"));
  // A second account under the same service, checked below to survive the removal of the first.
  ASSERT_TRUE(keychain.set("cz.kavelo.launcher", "other", "not-mine"));
  EXPECT_EQ(keychain.get("cz.kavelo.launcher", "session").value(), "tok-1");

  // Setting the same service and account again replaces the value; the check mark shows that
  // non-ASCII text comes back unchanged.
  ASSERT_TRUE(keychain.set("cz.kavelo.launcher", "session", "tok-2 ✓"));
  EXPECT_EQ(keychain.get("cz.kavelo.launcher", "session").value(), "tok-2 ✓");

  ASSERT_TRUE(keychain.remove("cz.kavelo.launcher", "session"));
  EXPECT_EQ(keychain.get("cz.kavelo.launcher", "session").value(), std::nullopt);
  EXPECT_EQ(keychain.get("cz.kavelo.launcher", "other").value(), "not-mine");
  EXPECT_TRUE(keychain.remove("cz.kavelo.launcher", "session")) << "an absent item is fine";
}

// Runs with a session bus address that leads nowhere.
TEST(NoSecretService, EveryOperationSaysKeychainUnavailable) {
  SecretKeychain keychain;
  EXPECT_EQ(keychain.get("cz.kavelo.launcher", "session").error(), "keychain unavailable");
  EXPECT_EQ(keychain.set("cz.kavelo.launcher", "session", "secret-token-value").error(),
            "keychain unavailable");
  EXPECT_EQ(keychain.remove("cz.kavelo.launcher", "session").error(), "keychain unavailable");
}

// A session bus that accepts connections and never says a word.
TEST(SilentSecretService, EveryOperationGivesUpAfterItsLimit) {
  // mkdtemp replaces the Xs to make a fresh folder for the socket.
  char dir_template[] = "/tmp/kavelo-silent-bus-XXXXXX";
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  const std::string path = std::string(dir_template) + "/bus";
  int bus = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(bus, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(bus, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The socket listens but never accepts, so connects succeed and the client waits for a reply
  // that never comes.
  ASSERT_EQ(::listen(bus, 64), 0);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);

  // Each call is limited to 300 ms, so the three calls together stay near 0.9 s, well under the 3
  // s bound.
  SecretKeychain keychain(std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(keychain.get("cz.kavelo.launcher", "session").error(), "keychain unavailable");
  EXPECT_EQ(keychain.set("cz.kavelo.launcher", "session", "t").error(), "keychain unavailable");
  EXPECT_EQ(keychain.remove("cz.kavelo.launcher", "session").error(), "keychain unavailable");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  // The stuck calls are left behind; the process ends without waiting for them.
}

}  // namespace
}  // namespace kavelo
