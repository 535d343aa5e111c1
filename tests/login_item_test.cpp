/*
 * Checks that the autostart login item registers a desktop entry that starts the given program
 * with --hidden, reports whether it is registered, and can be removed.
 */
#include <gtest/gtest.h>

#include "platform/linux/login_item.hpp"
#include "support/temp_home.hpp"

namespace kavelo {
namespace {

TEST(AutostartLoginItem, RegistersAnEntryThatStartsTheLauncherHidden) {
  testing::TempHome home;
  platform::linux_desktop::AutostartLoginItem item("/opt/kavelo dir/kavelo");
  EXPECT_FALSE(item.is_registered().value());
  ASSERT_TRUE(item.register_item());
  EXPECT_TRUE(item.is_registered().value());
  auto entry = testing::read_text(home.config_dir() / "autostart" / "kavelo.desktop");
  // The program path contains a space, so Exec must quote it for the argument to survive.
  EXPECT_NE(entry.find("Exec=\"/opt/kavelo dir/kavelo\" --hidden\n"), std::string::npos) << entry;
  ASSERT_TRUE(item.unregister_item());
  EXPECT_FALSE(item.is_registered().value());
  // Removing an absent entry also succeeds.
  EXPECT_TRUE(item.unregister_item()) << "removing an absent item succeeds";
}

}  // namespace
}  // namespace kavelo
