#include <gtest/gtest.h>

#include "platform/linux/secret_keychain.hpp"

namespace kavelo {
namespace {

using platform::linux_desktop::SecretKeychain;

// Runs inside a private session with an unlocked GNOME Keyring (tests/with_keyring.sh).
TEST(SecretKeychain, StoresReplacesAndRemovesOneItemPerServiceAndAccount) {
  SecretKeychain keychain;
  EXPECT_EQ(keychain.get("cz.kavelo.launcher", "session").value(), std::nullopt);

  ASSERT_TRUE(keychain.set("cz.kavelo.launcher", "session", "tok-1"));
  ASSERT_TRUE(keychain.set("cz.kavelo.launcher", "other", "not-mine"));
  EXPECT_EQ(keychain.get("cz.kavelo.launcher", "session").value(), "tok-1");

  ASSERT_TRUE(keychain.set("cz.kavelo.launcher", "session", "tok-2 ✓"));
  EXPECT_EQ(keychain.get("cz.kavelo.launcher", "session").value(), "tok-2 ✓");

  ASSERT_TRUE(keychain.remove("cz.kavelo.launcher", "session"));
  EXPECT_EQ(keychain.get("cz.kavelo.launcher", "session").value(), std::nullopt);
  EXPECT_EQ(keychain.get("cz.kavelo.launcher", "other").value(), "not-mine");
  EXPECT_TRUE(keychain.remove("cz.kavelo.launcher", "session")) << "an absent item is fine";
}

// Runs with a session bus address that leads nowhere.
TEST(NoSecretService, EveryOperationFailsWithATextThatHoldsNoSecret) {
  SecretKeychain keychain;
  auto got = keychain.get("cz.kavelo.launcher", "session");
  ASSERT_FALSE(got);
  EXPECT_FALSE(got.error().empty());
  auto stored = keychain.set("cz.kavelo.launcher", "session", "secret-token-value");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().find("secret-token-value"), std::string::npos);
}

}  // namespace
}  // namespace kavelo
