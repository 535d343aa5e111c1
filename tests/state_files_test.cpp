/*
 * Tests the exact on-disk format of the registry, local and settings state files and how reads
 * treat missing, damaged or oversized files. Writes are compared byte for byte with fixtures:
 * two-space indentation, members in declared order, registry ids ascending and no trailing
 * newline. Reads are all or nothing, so one bad member anywhere makes the whole file read as its
 * empty or default value, while unknown members are ignored and absent optional ones take
 * defaults. The last tests cover failed writes, creation of the data directory and how the data
 * and cache directories are resolved from the environment.
 */
#include <array>
#include <filesystem>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "state/dirs.hpp"
#include "state/files.hpp"
#include "support/temp_home.hpp"

namespace kavelo {
namespace {

using testing::HomeTest;
using testing::read_text;
using testing::write_text;

// Fills every member of an Installed record so the written record shows each of them;
// last_launched_at is left empty so it is written as null.
Installed sample_record() {
  Installed r;
  r.version = "2.4.1";
  r.channel = "beta";
  r.apps = {"Studio.app", "Studio Helper.app"};
  r.launch = "Studio.app";
  r.install_dir = "/Applications";
  // The first list becomes "app_support" and the second "preferences", as the fixture shows.
  r.data = {{"Studio"}, {"cz.example.studio"}};
  r.installed_at = 1765000000;
  r.last_launched_at = std::nullopt;
  return r;
}

// The exact bytes of each state file: two spaces, declared member order, ids ascending,
// no trailing newline.
constexpr const char* registry_fixture = R"({
  "alpha": {
    "version": "1.0.0",
    "channel": "stable",
    "apps": [],
    "launch": "Alpha.app",
    "install_dir": "/Users/eva/Applications",
    "data": {
      "app_support": [],
      "preferences": []
    },
    "installed_at": 18446744073709551615,
    "last_launched_at": 1765000100
  },
  "zeta": {
    "version": "2.4.1",
    "channel": "beta",
    "apps": [
      "Studio.app",
      "Studio Helper.app"
    ],
    "launch": "Studio.app",
    "install_dir": "/Applications",
    "data": {
      "app_support": [
        "Studio"
      ],
      "preferences": [
        "cz.example.studio"
      ]
    },
    "installed_at": 1765000000,
    "last_launched_at": null
  }
})";

// The profile is written with "name" before "id", as it was parsed, so the Json keeps insertion
// order rather than sorting keys. The non-ASCII name is written as raw UTF-8.
constexpr const char* local_fixture = R"({
  "device_id": "dev-7",
  "profile": {
    "name": "Eva Nováková",
    "id": 12
  }
})";

// The text ends in "\n}" with no newline after it; the insert at the end of the next-but-one test
// depends on that.
constexpr const char* settings_fixture = R"({
  "theme": "dark",
  "language": "en",
  "install_dir": "/Volumes/Fast/Apps",
  "auto_update": true,
  "notifications": false,
  "channel": "dev",
  "launch_at_login": true,
  "run_in_background": false,
  "check_interval_hours": 24
})";

// HomeTest does not create the data directory; one test below relies on it being absent at the
// start.
class StateFiles : public HomeTest {};

TEST_F(StateFiles, RegistryIsWrittenByteExactWithIdsAscending) {
  Registry registry;
  // The map orders ids, so "alpha", added later, is still written first.
  registry["zeta"] = sample_record();  // installed first, written last
  Installed alpha;
  alpha.version = "1.0.0";
  alpha.channel = "stable";
  alpha.launch = "Alpha.app";
  alpha.install_dir = "/Users/eva/Applications";
  // This is the largest u64; it must come back exactly, so it cannot pass through a double.
  alpha.installed_at = 18446744073709551615u;
  alpha.last_launched_at = 1765000100;
  registry["alpha"] = alpha;

  ASSERT_TRUE(state::write_json(state::registry_file, registry));
  EXPECT_EQ(read_text(home.data_dir() / "registry.json"), registry_fixture);
  EXPECT_EQ(state::read_json<Registry>(state::registry_file), registry);
}

TEST_F(StateFiles, LocalIsWrittenByteExact) {
  Local local{"dev-7", Json::parse(R"({"name": "Eva Nováková", "id": 12})")};
  ASSERT_TRUE(state::write_json(state::local_file, local));
  EXPECT_EQ(read_text(home.data_dir() / "local.json"), local_fixture);
  EXPECT_EQ(state::read_json<Local>(state::local_file), local);

  // An empty Local has both members null, and the nulls are written out rather than left out.
  ASSERT_TRUE(state::write_json(state::local_file, Local{}));
  EXPECT_EQ(read_text(home.data_dir() / "local.json"),
            "{\n  \"device_id\": null,\n  \"profile\": null\n}");
}

TEST_F(StateFiles, SettingsAreWrittenByteExactAndLeaveNoTemporaryFile) {
  // Aggregate order follows the declared members and the fixture: theme, language, install_dir,
  // auto_update, notifications, channel, launch_at_login, run_in_background, check_interval_hours.
  Settings s{"dark", "en", "/Volumes/Fast/Apps", true, false, "dev", true, false, 24};
  ASSERT_TRUE(state::write_json(state::settings_file, s));
  EXPECT_EQ(read_text(home.data_dir() / "settings.json"), settings_fixture);
  // No file may remain at the old shared temporary name after a successful write.
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "settings.tmp"));
  EXPECT_EQ(state::read_json<Settings>(state::settings_file), s);
}

// The kept version and the hold come after the members every record has, and only when
// there is something to say; a record without them keeps the bytes above.
TEST_F(StateFiles, KeptVersionHoldAndKeepingSettingAreWrittenByteExact) {
  Registry registry;
  Installed record = sample_record();
  record.apps = {"Studio.app"};
  record.data = {};
  // A kept version has version, channel, apps, launch, data and path, with no install_dir or
  // timestamps, as the expected bytes show.
  record.kept =
      Kept{"2.3.0",      "stable",         {"Studio.app"},
           "Studio.app", {{"Studio"}, {}}, "/Applications/.kavelo-kept.noindex/zeta/v-Ab12Cd"};
  record.held = true;
  registry["zeta"] = record;
  ASSERT_TRUE(state::write_json(state::registry_file, registry));
  EXPECT_EQ(read_text(home.data_dir() / "registry.json"), R"({
  "zeta": {
    "version": "2.4.1",
    "channel": "beta",
    "apps": [
      "Studio.app"
    ],
    "launch": "Studio.app",
    "install_dir": "/Applications",
    "data": {
      "app_support": [],
      "preferences": []
    },
    "installed_at": 1765000000,
    "last_launched_at": null,
    "kept": {
      "version": "2.3.0",
      "channel": "stable",
      "apps": [
        "Studio.app"
      ],
      "launch": "Studio.app",
      "data": {
        "app_support": [
          "Studio"
        ],
        "preferences": []
      },
      "path": "/Applications/.kavelo-kept.noindex/zeta/v-Ab12Cd"
    },
    "held": true
  }
})");
  // The read-back must match the written record, including kept and held.
  EXPECT_EQ(state::read_json<Registry>(state::registry_file), registry);

  // A kept member missing one of its own members is damage like any other.
  write_text(home.data_dir() / "registry.json", R"({"p": {"version": "1", "channel": "s",
    "apps": [], "launch": "A", "install_dir": "/A", "data": {}, "installed_at": 1,
    "kept": {"version": "0.9", "channel": "s", "apps": [], "launch": "A", "data": {}}}})");
  // This kept member lacks "path", so the whole registry is dropped, including the record's
  // otherwise valid members.
  EXPECT_TRUE(state::read_json<Registry>(state::registry_file).empty());

  // The tenth value, keep_previous, is written even when false, while the nine-value form above
  // leaves it out entirely.
  Settings s{"dark", "en", "/Volumes/Fast/Apps", true, false, "dev", true, false, 24, false};
  ASSERT_TRUE(state::write_json(state::settings_file, s));
  EXPECT_EQ(read_text(home.data_dir() / "settings.json"),
            std::string(settings_fixture)
                .insert(std::string(settings_fixture).size() - 2, ",\n  \"keep_previous\": false"));
  EXPECT_EQ(state::read_json<Settings>(state::settings_file), s);
}

TEST_F(StateFiles, MissingFilesReadEmptyAndTheDataDirectoryIsCreated) {
  // Reads create the data directory; the check at the end of this test confirms it.
  ASSERT_FALSE(std::filesystem::exists(home.data_dir()));
  EXPECT_TRUE(state::read_json<Registry>(state::registry_file).empty());
  EXPECT_EQ(state::read_json<Local>(state::local_file), Local{});
  EXPECT_EQ(state::read_json<Settings>(state::settings_file), Settings::defaults());
  EXPECT_TRUE(std::filesystem::is_directory(home.data_dir()));
}

TEST_F(StateFiles, RecordWithoutLaunchTimeReadsNullAndIsWrittenBackWithNull) {
  // A record with no last_launched_at and an unknown "extra" member still reads, and "data": {}
  // gives empty lists.
  write_text(home.data_dir() / "registry.json", R"({"p": {"version": "1", "channel": "stable",
    "apps": ["P.app"], "launch": "P.app", "install_dir": "/Applications", "data": {},
    "installed_at": 5, "extra": [1, 2]}})");
  auto registry = state::read_json<Registry>(state::registry_file);
  ASSERT_EQ(registry.size(), 1u);
  EXPECT_EQ(registry["p"].last_launched_at, std::nullopt);
  EXPECT_TRUE(registry["p"].data.app_support.empty());
  ASSERT_TRUE(state::write_json(state::registry_file, registry));
  EXPECT_NE(read_text(home.data_dir() / "registry.json").find("\"last_launched_at\": null"),
            std::string::npos);
}

// One well-formed record beside each damaged one: a single fault discards the whole file.
TEST_F(StateFiles, ADamagedRegistryReadsAsEmpty) {
  // Read on its own, this record gives a one-entry registry, as the last check shows, so each
  // empty result below comes from the damaged record alone.
  const std::string good = R"("ok": {"version": "1", "channel": "stable", "apps": [],
    "launch": "A.app", "install_dir": "/A", "data": {}, "installed_at": 1})";
  const std::array<std::tuple<const char*, std::string>, 14> cases = {{
      {"no installed_at", R"("p": {"version": "1", "channel": "s", "apps": [], "launch": "A",
        "install_dir": "/A", "data": {}})"},
      {"no version", R"("p": {"channel": "s", "apps": [], "launch": "A", "install_dir": "/A",
        "data": {}, "installed_at": 1})"},
      {"negative time", R"("p": {"version": "1", "channel": "s", "apps": [], "launch": "A",
        "install_dir": "/A", "data": {}, "installed_at": -1})"},
      {"time beyond u64", R"("p": {"version": "1", "channel": "s", "apps": [], "launch": "A",
        "install_dir": "/A", "data": {}, "installed_at": 18446744073709551616})"},
      {"fractional time", R"("p": {"version": "1", "channel": "s", "apps": [], "launch": "A",
        "install_dir": "/A", "data": {}, "installed_at": 1.5})"},
      {"launch time as text", R"("p": {"version": "1", "channel": "s", "apps": [], "launch": "A",
        "install_dir": "/A", "data": {}, "installed_at": 1, "last_launched_at": "1"})"},
      {"apps not strings", R"("p": {"version": "1", "channel": "s", "apps": [1], "launch": "A",
        "install_dir": "/A", "data": {}, "installed_at": 1})"},
      {"data not an object", R"("p": {"version": "1", "channel": "s", "apps": [], "launch": "A",
        "install_dir": "/A", "data": [], "installed_at": 1})"},
      {"preferences not a list", R"("p": {"version": "1", "channel": "s", "apps": [],
        "launch": "A", "install_dir": "/A", "data": {"preferences": "x"}, "installed_at": 1})"},
      {"record not an object", R"("p": 3)"},
      {"truncated", R"("p": {"version": "1")"},
      {"trailing garbage", R"("p": {"version": "1", "channel": "s", "apps": [], "launch": "A",
        "install_dir": "/A", "data": {}, "installed_at": 1}} x)"},
      {"invalid UTF-8", "\"p\xff\": {}"},
      {"deep nesting", std::string("\"p\": ") + std::string(100000, '[')},
  }};
  for (const auto& [what, bad] : cases) {
    SCOPED_TRACE(what);
    // For example, "record not an object" makes the file {"ok": {...}, "p": 3}.
    write_text(home.data_dir() / "registry.json", "{" + good + ", " + bad + "}");
    EXPECT_TRUE(state::read_json<Registry>(state::registry_file).empty());
  }
  // A newline, tab and spaces after the closing brace do not count as trailing garbage.
  write_text(home.data_dir() / "registry.json", "{" + good + "}\n\t \n");
  EXPECT_EQ(state::read_json<Registry>(state::registry_file).size(), 1u)
      << "trailing white space is allowed";
}

TEST_F(StateFiles, SettingsReadWithDefaultsForAbsentMembersAndWholeDefaultsWhenDamaged) {
  const Settings defaults = Settings::defaults();
  Settings dark = defaults;
  dark.theme = "dark";
  // Unknown members are ignored and absent ones take defaults, but a known member with the wrong
  // type or out of range, text that is not an object, empty text or a second value after the
  // object makes the whole file read as defaults, dropping even a valid theme. 4294967296 is one
  // past the largest u32.
  const std::array<std::tuple<const char*, Settings>, 10> cases = {{
      {"{}", defaults},
      {R"({"theme": "dark"})", dark},
      {R"({"theme": "dark", "unknown": {"x": 1}})", dark},
      {R"({"theme": "dark", "check_interval_hours": -1})", defaults},
      {R"({"theme": "dark", "check_interval_hours": 4294967296})", defaults},
      {R"({"theme": "dark", "auto_update": "yes"})", defaults},
      {R"({"theme": 1})", defaults},
      {R"([])", defaults},
      {"", defaults},
      {R"({"theme": "dark"} {})", defaults},
  }};
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    write_text(home.data_dir() / "settings.json", text);
    EXPECT_EQ(state::read_json<Settings>(state::settings_file), expected);
  }
  // Reading accepts any text and any u32; set_settings alone enforces the allowed values.
  write_text(home.data_dir() / "settings.json",
             R"({"language": "de", "check_interval_hours": 4294967295})");
  auto odd = state::read_json<Settings>(state::settings_file);
  EXPECT_EQ(odd.language, "de");
  EXPECT_EQ(odd.check_interval_hours, 4294967295u);
}

TEST_F(StateFiles, LocalReadsNullsWhenAbsentAndEmptyWhenDamaged) {
  // Unknown members alone leave both members null.
  write_text(home.data_dir() / "local.json", R"({"other": 1})");
  EXPECT_EQ(state::read_json<Local>(state::local_file), Local{});
  // A device id of the wrong type discards the whole file, so the valid profile object is lost
  // too.
  write_text(home.data_dir() / "local.json", R"({"device_id": 7, "profile": {"a": 1}})");
  EXPECT_EQ(state::read_json<Local>(state::local_file), Local{});
}

TEST_F(StateFiles, OversizedFileReadsAsEmpty) {
  std::string big = R"({"theme": "dark", "pad": ")";
  // The text is otherwise valid JSON, and its size alone, which exceeds max_state_file_bytes,
  // makes it read as defaults.
  big.append(state::max_state_file_bytes, 'x');
  big += "\"}";
  write_text(home.data_dir() / "settings.json", big);
  // "system" is the default theme, so the "dark" theme was not read.
  EXPECT_EQ(state::read_json<Settings>(state::settings_file).theme, "system");
}

TEST_F(StateFiles, FailedWritesSayWhyAndLeaveThePreviousFile) {
  ASSERT_TRUE(state::write_json(state::settings_file, Settings::defaults()));
  const std::string before = read_text(home.data_dir() / "settings.json");
  Settings changed = Settings::defaults();
  changed.theme = "dark";

  // Whatever occupies the old shared temporary name does not stand in the way.
  std::filesystem::create_directory(home.data_dir() / "settings.tmp");
  ASSERT_TRUE(state::write_json(state::settings_file, changed));
  EXPECT_EQ(state::read_json<Settings>(state::settings_file).theme, "dark");
  std::filesystem::remove(home.data_dir() / "settings.tmp");
  ASSERT_TRUE(state::write_json(state::settings_file, Settings::defaults()));
  // Writing the defaults again gives exactly the earlier bytes, so the output depends only on the
  // value written.
  EXPECT_EQ(read_text(home.data_dir() / "settings.json"), before);

  // The rename cannot replace the target.
  std::filesystem::create_directories(home.data_dir() / "local.json" / "occupied");
  auto blocked = state::write_json(state::local_file, Local{});
  ASSERT_FALSE(blocked);
  // The error carries text, and the directory is left where it was.
  EXPECT_FALSE(blocked.error().empty());
  EXPECT_TRUE(std::filesystem::is_directory(home.data_dir() / "local.json"));
}

TEST_F(StateFiles, DataDirFollowsTheXdgDataHomeElseTheHome) {
  // cache_dir is "cache" under the data directory, and calling it creates that directory.
  EXPECT_EQ(state::data_dir().value(), home.data_dir());
  EXPECT_EQ(state::cache_dir().value(), home.data_dir() / "cache");
  EXPECT_TRUE(std::filesystem::is_directory(home.data_dir() / "cache"));

  // A relative XDG_DATA_HOME is ignored, as the XDG rules say.
  home.set_env("XDG_DATA_HOME", "relative/share");
  // With the relative value ignored, the path falls back to .local/share/KAVELO under the home
  // root.
  EXPECT_EQ(state::data_dir().value(), home.root() / ".local" / "share" / "KAVELO");
}

}  // namespace
}  // namespace kavelo
