/*
 * Tests how release manifests are parsed and verified, along with the helpers they rely on: name
 * and domain safety checks, version ordering and file digests. manifest_json gives one valid
 * manifest, and most cases change a single member of it, so each case isolates one defect. Parse
 * failures are compared as exact "manifest: " messages that name the member path from the inner
 * member outward; verify_manifest then applies rules to a parsed manifest for the product id
 * "alpha".
 */
#include <array>
#include <compare>
#include <string>

#include <gtest/gtest.h>

#include "release/digest.hpp"
#include "release/manifest.hpp"
#include "release/names.hpp"
#include "release/version.hpp"
#include "support/temp_home.hpp"

namespace kavelo::installer {
namespace {

// Sixty-four lowercase hex digits, a length the hash rules accept.
const std::string sha = std::string(64, 'a');

// This manifest passes both parsing and verify_manifest for "alpha", as the accepted rule cases
// below show.
Json manifest_json() {
  return {{"product_id", "alpha"},
          {"version", "1.2.0"},
          {"channel", "stable"},
          {"os", "macos"},
          {"arch", "arm64"},
          {"package", {{"format", "dmg"}, {"sha256", sha}, {"size", 1000}}},
          {"install", {{"apps", {"Alpha.app", "Alpha Helper.app"}}, {"launch", "Alpha.app"}}},
          {"data", {{"app_support", {"Alpha"}}, {"preferences", {"com.example.alpha"}}}},
          {"min_launcher", "0.11.0"}};
}

// The unknown "released_by" member is ignored. The last two Manifest members, files and patches,
// default to nullopt and empty.
TEST(ManifestParsing, ReadsEveryMemberAndIgnoresUnknownOnes) {
  Json value = manifest_json();
  value["released_by"] = "ci";
  auto manifest = parse_manifest(value.dump());
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(*manifest, (Manifest{"alpha",
                                 "1.2.0",
                                 "stable",
                                 "macos",
                                 "arm64",
                                 Package{"dmg", sha, 1000},
                                 InstallSpec{{"Alpha.app", "Alpha Helper.app"}, "Alpha.app"},
                                 DataSpec{{"Alpha"}, {"com.example.alpha"}},
                                 "0.11.0",
                                 std::nullopt,
                                 {}}));

  // Without "data" the manifest still parses, with an empty DataSpec, unlike missing required
  // members.
  value.erase("data");
  manifest = parse_manifest(value.dump());
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->data, DataSpec{});
}

// Patch entries carry from, url, sha256 and size; an extra "note" member is ignored.
TEST(ManifestParsing, ReadsTheFileListAndPatchesWhenPresent) {
  Json value = manifest_json();
  value["files"] = {{"url", "alpha-1.2.0.files.json"}, {"sha256", sha}, {"size", 77}};
  value["patches"] = Json::array({
      {{"from", "1.1.0"}, {"url", "alpha-1.1.0-1.2.0.patch"}, {"sha256", sha}, {"size", 5}},
      {{"from", "1.0.0"},
       {"url", "https://cdn.example/p"},
       {"sha256", sha},
       {"size", 9},
       {"note", "ignored"}},
  });
  auto manifest = parse_manifest(value.dump());
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->files, (RemoteFile{"alpha-1.2.0.files.json", sha, 77}));
  EXPECT_EQ(manifest->patches, (std::vector<Patch>{{"1.1.0", "alpha-1.1.0-1.2.0.patch", sha, 5},
                                                   {"1.0.0", "https://cdn.example/p", sha, 9}}));

  // A null files member reads as absent, and an empty patches array is accepted.
  value["files"] = nullptr;
  value["patches"] = Json::array();
  manifest = parse_manifest(value.dump());
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->files, std::nullopt);
  EXPECT_TRUE(manifest->patches.empty());

  const std::array<std::pair<Json, std::string>, 4> faults = {{
      {Json{{"files", {{"url", "x"}, {"sha256", sha}}}}, "missing field `size` for member `files`"},
      {Json{{"files", {{"url", 1}, {"sha256", sha}, {"size", 1}}}},
       "invalid type: integer `1`, expected a string for member `url` for member `files`"},
      {Json{{"patches", {{"from", "1"}}}},
       "invalid type: map, expected a sequence for member `patches`"},
      {Json{{"patches", Json::array({{{"url", "x"}, {"sha256", sha}, {"size", 1}}})}},
       "missing field `from` for member `patches`"},
  }};
  for (const auto& [members, message] : faults) {
    Json bad = manifest_json();
    // update replaces whole top-level members, so each fault swaps in a complete files or patches
    // value.
    bad.update(members);
    auto refused = parse_manifest(bad.dump());
    ASSERT_FALSE(refused) << members.dump();
    EXPECT_EQ(refused.error(), "manifest: " + message);
  }
}

TEST(ManifestParsing, RefusesEachDefectWithAMessageNamingIt) {
  const std::string good = manifest_json().dump();
  // Both builders start from a fresh manifest_json, so each case carries exactly one defect.
  auto without = [](const char* name) {
    Json value = manifest_json();
    value.erase(name);
    return value.dump();
  };
  auto with = [](const Json::json_pointer& at, Json replacement) {
    Json value = manifest_json();
    value[at] = std::move(replacement);
    return value.dump();
  };
  // A negative size fails as an invalid value and a quoted number as an invalid type; duplicate
  // keys are refused at the top level and inside nested objects.
  const std::array<std::pair<std::string, std::string>, 12> cases = {{
      {without("min_launcher"), "manifest: missing field `min_launcher`"},
      {without("package"), "manifest: missing field `package`"},
      {with("/package"_json_pointer, {{"format", "dmg"}, {"size", 1}}),
       "manifest: missing field `sha256` for member `package`"},
      {with("/package/size"_json_pointer, -1),
       "manifest: invalid value: integer `-1`, expected u64 for member `size` for member "
       "`package`"},
      {with("/package/size"_json_pointer, "1000"),
       "manifest: invalid type: string, expected u64 for member `size` for member `package`"},
      {with("/version"_json_pointer, 12),
       "manifest: invalid type: integer `12`, expected a "
       "string for member `version`"},
      {with("/install/apps"_json_pointer, "Alpha.app"),
       "manifest: invalid type: string, expected a sequence for member `apps` for member "
       "`install`"},
      {with("/data/preferences"_json_pointer, {1}),
       "manifest: invalid type: integer `1`, expected a string for member `preferences` for "
       "member `data`"},
      {"[1, 2]", "manifest: invalid type: sequence, expected a map"},
      {"{\"product_id\": \"alpha\", " + good.substr(1), "manifest: duplicate field `product_id`"},
      {good.substr(0, good.size() - 1) + R"(, "install": {"apps": ["A.app"], "launch": "A.app"}})",
       "manifest: duplicate field `install`"},
      {R"({"package": {"size": 1, "size": 2}})", "manifest: duplicate field `size`"},
  }};
  for (const auto& [text, message] : cases) {
    auto manifest = parse_manifest(text);
    ASSERT_FALSE(manifest) << text;
    EXPECT_EQ(manifest.error(), message);
  }
}

// Trailing text, an empty string and a cut-off object each give a parse error, while whitespace
// around one value is accepted.
TEST(ManifestParsing, TheWholeTextMustBeOneValue) {
  for (const std::string& text : {manifest_json().dump() + " {}", manifest_json().dump() + "x",
                                  std::string(""), std::string("{\"product_id\": ")}) {
    auto manifest = parse_manifest(text);
    ASSERT_FALSE(manifest) << text;
    EXPECT_TRUE(manifest.error().starts_with("manifest: parse error")) << manifest.error();
  }
  EXPECT_TRUE(parse_manifest(" \n" + manifest_json().dump() + "\n "));
}

// Only id is required; name is ignored, an empty data object gives an empty DataSpec, and a
// present install must be complete.
TEST(KnownProducts, InstallAndDataAreOptional) {
  auto known = known_from_json({{"id", "alpha"}, {"name", "ignored"}});
  ASSERT_TRUE(known);
  EXPECT_EQ(*known, (Known{"alpha", std::nullopt, std::nullopt}));
  known = known_from_json({{"id", "alpha"},
                           {"install", {{"apps", {"A.app"}}, {"launch", "A.app"}}},
                           {"data", Json::object()}});
  ASSERT_TRUE(known);
  EXPECT_EQ(known->install, (InstallSpec{{"A.app"}, "A.app"}));
  EXPECT_EQ(known->data, DataSpec{});
  EXPECT_EQ(known_from_json({{"install", nullptr}}).error(), "missing field `id`");
  EXPECT_EQ(known_from_json({{"id", "a"}, {"install", {{"apps", {"A.app"}}}}}).error(),
            "missing field `launch` for member `install`");
}

// Each case replaces one member, must still parse, and is then verified for "alpha"; a null error
// means it passes.
TEST(ManifestRules, EachRuleHasItsTextAndTheFirstFailureWins) {
  struct Case {
    const char* what;
    Json::json_pointer at;
    Json value;
    const char* error;  // nullptr: accepted
  };
  // Product ids compare case-sensitively, "universal" is accepted, and hash rules reach files and
  // patches too. The 121-byte name is 117 letters plus ".app", one past the 120-byte limit
  // safe_name allows.
  const std::array<Case, 29> cases = {{
      {"other product", "/product_id"_json_pointer, "beta", "manifest is for another product"},
      {"product case", "/product_id"_json_pointer, "Alpha", "manifest is for another product"},
      {"other system", "/os"_json_pointer, "windows", "package does not match this system"},
      {"intel", "/arch"_json_pointer, "x86_64", "package does not match this system"},
      {"universal", "/arch"_json_pointer, "universal", nullptr},
      {"same launcher", "/min_launcher"_json_pointer, "0.11.0", nullptr},
      {"own pre-release", "/min_launcher"_json_pointer, "0.11.0-rc1", nullptr},
      {"next patch", "/min_launcher"_json_pointer, "0.11.1",
       "This version needs KAVELO 0.11.1 or newer. Update the launcher first."},
      {"next minor", "/min_launcher"_json_pointer, "0.12",
       "This version needs KAVELO 0.12 or newer. Update the launcher first."},
      {"upper-case hash", "/package/sha256"_json_pointer, std::string(64, 'F'), nullptr},
      {"short hash", "/package/sha256"_json_pointer, std::string(63, 'a'), "bad hash"},
      {"long hash", "/package/sha256"_json_pointer, std::string(65, 'a'), "bad hash"},
      {"not hex", "/package/sha256"_json_pointer, std::string(63, 'a') + "g", "bad hash"},
      {"file list hash", "/files"_json_pointer,
       Json{{"url", "l.json"}, {"sha256", "short"}, {"size", 1}}, "bad hash"},
      {"patch hash", "/patches"_json_pointer,
       Json::array(
           {{{"from", "1.0"}, {"url", "p"}, {"sha256", std::string(64, 'z')}, {"size", 1}}}),
       "bad hash"},
      {"good list and patch", "/patches"_json_pointer,
       Json::array(
           {{{"from", "1.0"}, {"url", "p"}, {"sha256", std::string(64, 'B')}, {"size", 1}}}),
       nullptr},
      {"no apps", "/install/apps"_json_pointer, Json::array(),
       "manifest has invalid install entries"},
      {"launch not listed", "/install/launch"_json_pointer, "Other.app",
       "manifest has invalid install entries"},
      {"app climbs out", "/install/apps/1"_json_pointer, "../x.app",
       "manifest has invalid install entries"},
      {"hidden app", "/install/apps/1"_json_pointer, ".hidden.app",
       "manifest has invalid install entries"},
      {"121-byte app", "/install/apps/1"_json_pointer, std::string(117, 'a') + ".app",
       "manifest has invalid install entries"},
      {"app with a tab", "/install/apps/1"_json_pointer, "A\tB.app",
       "manifest has invalid install entries"},
      {"support folder climbs", "/data/app_support/0"_json_pointer, "..",
       "manifest has invalid data entries"},
      {"support folder path", "/data/app_support/0"_json_pointer, "a/b",
       "manifest has invalid data entries"},
      {"domain without dot", "/data/preferences/0"_json_pointer, "alpha",
       "manifest has invalid data entries"},
      {"domain with underscore", "/data/preferences/0"_json_pointer, "com.ex_ample",
       "manifest has invalid data entries"},
      {"domain with space", "/data/preferences/0"_json_pointer, "com.example app",
       "manifest has invalid data entries"},
      {"domain with two dots", "/data/preferences/0"_json_pointer, "com..example",
       "manifest has invalid data entries"},
      {"domain with hyphen", "/data/preferences/0"_json_pointer, "com.example.app-name", nullptr},
  }};
  for (const auto& c : cases) {
    Json value = manifest_json();
    value[c.at] = c.value;
    auto manifest = manifest_from_json(value);
    ASSERT_TRUE(manifest) << c.what << ": " << manifest.error();
    auto verified = verify_manifest(*manifest, "alpha");
    if (c.error == nullptr) {
      EXPECT_TRUE(verified) << c.what << ": " << verified.error();
    } else {
      ASSERT_FALSE(verified) << c.what;
      EXPECT_EQ(verified.error(), c.error) << c.what;
    }
  }

  // Several faults at once: the earliest rule speaks.
  Json value = manifest_json();
  // Architecture, hash and app list are all wrong at once, and the architecture message wins, so
  // the system rule runs before the hash and install rules.
  value["arch"] = "x86_64";
  value["package"]["sha256"] = "short";
  value["install"]["apps"] = Json::array();
  EXPECT_EQ(verify_manifest(*manifest_from_json(value), "alpha").error(),
            "package does not match this system");
}

// Accepts non-empty names of up to 120 bytes, UTF-8 letters included, and refuses separators,
// "..", a leading dot and control bytes such as DEL and the two-byte C1 U+0085, while U+00A0 stays
// allowed.
TEST(SafeName, AllowsOnlyPlainNamesOfOneFolderLevel) {
  const std::array<std::pair<std::string, bool>, 20> cases = {{
      {"Alpha.app", true},
      {"Alpha Helper.app", true},
      {"Žluťoučký kůň.app", true},
      {std::string(120, 'a'), true},
      {"a.b", true},
      {"", false},
      {std::string(121, 'a'), false},
      {"a/b", false},
      {"/abs", false},
      {"a\\b", false},
      {"..", false},
      {"a..b", false},
      {".hidden", false},
      {".", false},
      {"tab\there", false},
      {"line\nfeed", false},
      {std::string("nul\0x", 5), false},
      {"del\x7f", false},
      {"c1\xc2\x85next", false},  // U+0085, a C1 control
      {"nbsp\xc2\xa0ok", true},   // U+00A0 is not a control
  }};
  for (const auto& [name, expected] : cases) EXPECT_EQ(safe_name(name), expected) << name;
}

// Accepts dot-separated labels of ASCII letters, digits and hyphens with no empty label, up to 120
// bytes; 116 letters plus ".com" is 120 and passes, 117 fails.
TEST(SafePreferenceDomain, AllowsReverseDnsNamesOnly) {
  const std::array<std::pair<std::string, bool>, 11> cases = {{
      {"com.example.app", true},
      {"com.example.app-name", true},
      {"A1.b2", true},
      {std::string(116, 'a') + ".com", true},
      {std::string(117, 'a') + ".com", false},
      {"example", false},
      {"com..example", false},
      {"com.ex_ample", false},
      {"com.example app", false},
      {"com/example.app", false},
      {"com.exämple", false},
  }};
  for (const auto& [domain, expected] : cases) {
    EXPECT_EQ(safe_preference_domain(domain), expected) << domain;
  }
}

// Uninstall with data removal deletes these names: the launcher's own data folder and what
// the desktop keeps in the same folders ($XDG_DATA_HOME and $XDG_CONFIG_HOME here) are refused.
TEST(SafeDataNames, RefuseTheLaunchersAndTheDesktopsOwn) {
  // The launcher's own folder name is refused in any letter case, while desktop names are refused
  // only as spelled.
  const std::array<std::pair<std::string, bool>, 12> folders = {{
      {"Alpha", true},
      {"KAVELO Notes", true},
      {"KAVELO", false},
      {"kavelo", false},  // the window's web view keeps its data here
      {"Kavelo", false},  // macOS folds letter case
      {"keyrings", false},
      {"applications", false},
      {"icons", false},
      {"Trash", false},
      {"recently-used.xbel", false},
      {"Keyrings", true},  // Linux names are exact
      {"..", false},
  }};
  for (const auto& [name, expected] : folders) EXPECT_EQ(safe_data_folder(name), expected) << name;
  const std::array<std::pair<std::string, bool>, 9> domains = {{
      {"cz.kavelo.alpha", true},
      {"cz.kavelo.launcher", false},
      {"CZ.Kavelo.Launcher", false},
      {"monitors.xml", false},
      {"user-dirs.dirs", false},
      {"mimeapps.list", false},
      {"gnome-mimeapps.list", false},
      {"gtk-3.0", false},
      {"com.example.gtk-3.0", true},
  }};
  for (const auto& [domain, expected] : domains) {
    EXPECT_EQ(safe_preference_domain(domain), expected) << domain;
  }
  // safe_data holds only when every folder and every domain passes; one bad entry in either list
  // fails it.
  EXPECT_TRUE(safe_data({{"Alpha"}, {"cz.kavelo.alpha"}}));
  EXPECT_FALSE(safe_data({{"Alpha", "KAVELO"}, {}}));
  EXPECT_FALSE(safe_data({{}, {"cz.kavelo.alpha", "monitors.xml"}}));
}

TEST(VersionOrder, ComparesNumbersThenPreReleaseTags) {
  using std::strong_ordering;
  // Numeric parts compare by value, a missing part counts as 0, a non-numeric, empty or
  // over-64-bit part also reads as 0, a pre-release sorts before its release, build metadata after
  // "+" is ignored, and tags compare bytewise with a shorter prefix first.
  const std::array<std::tuple<const char*, const char*, strong_ordering>, 18> cases = {{
      {"2", "1.9.9", strong_ordering::greater},
      {"1.10", "1.9", strong_ordering::greater},
      {"1.2", "1.2.0", strong_ordering::equal},
      {"1.2.0-beta", "1.2.0", strong_ordering::less},
      {"1.2.0", "1.2.0-beta", strong_ordering::greater},
      {"1.0.0+build7", "1.0.0", strong_ordering::equal},
      {"1.0.0-rc.1+b", "1.0.0-rc.1+c", strong_ordering::equal},
      {"1.a.3", "1.0.3", strong_ordering::equal},
      {"1..3", "1.0.3", strong_ordering::equal},
      {"-1", "0", strong_ordering::less},  // the empty core is 0, and a tag sorts first
      {"1.-2", "1.0", strong_ordering::less},
      {"99999999999999999999", "0", strong_ordering::equal},  // beyond 64 bits counts as 0
      {"18446744073709551615", "18446744073709551614", strong_ordering::greater},
      {"1.0-alpha", "1.0-beta", strong_ordering::less},
      {"1.0-rc", "1.0-rc.1", strong_ordering::less},  // a shorter prefix first
      {"1.0-b", "1.0-B", strong_ordering::greater},   // bytes: "b" after "B"
      {"", "0", strong_ordering::equal},
      {"2.1.0-rc.1", "2.0.0", strong_ordering::greater},
  }};
  for (const auto& [a, b, expected] : cases) {
    EXPECT_EQ(compare_versions(a, b), expected) << a << " vs " << b;
  }
}

// sha256_file returns lowercase hex, digest_matches ignores letter case, and a missing file yields
// an error from both.
TEST(PackageDigest, StreamsTheFileAndIgnoresLetterCase) {
  testing::TempHome home;
  const auto file = home.root() / "package.dmg";
  // Larger than one read, so the stream is joined correctly.
  testing::write_text(file, std::string(3u << 20, 'k') + "end");
  auto digest = sha256_file(file);
  ASSERT_TRUE(digest);
  EXPECT_EQ(*digest, "1b4f221bba2fdefd7cd5ae6ea4f2fdc5a8215838f6a7a38063860a886ff98e30");
  EXPECT_TRUE(digest_matches(file, *digest));
  std::string upper = *digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(digest_matches(file, upper));
  // Swapping the first character for another hex letter keeps the string well-formed but no longer
  // matching.
  upper[0] = upper[0] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(digest_matches(file, upper));

  testing::write_text(home.root() / "empty", "");
  EXPECT_EQ(*sha256_file(home.root() / "empty"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_FALSE(sha256_file(home.root() / "missing"));
  EXPECT_FALSE(digest_matches(home.root() / "missing", *digest));
}

}  // namespace
}  // namespace kavelo::installer
