/*
 * Tests how app bundles on disk become a sorted file list, how that list is written as canonical
 * JSON text and parsed back under strict checks, and how it is compared with the disk to report
 * damage. The BundleTree fixture builds a small bundle in a temporary home before each test, and
 * `listed()` turns it into the FileList that the text and comparison tests start from. The damage
 * cases rebuild the tree, list it, and only then harm it, so each case compares the harmed tree
 * against an untouched list. The parsing tests assemble list text from small JSON helpers and
 * check each refusal message, along with the limits `max_list_depth` and `max_list_bytes` at and
 * just past their bounds.
 */
#include <array>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "common/json.hpp"
#include "release/file_list.hpp"
#include "support/temp_home.hpp"

namespace kavelo::installer {
namespace {

namespace fs = std::filesystem;
using Kind = FileEntry::Kind;

// The digest the listing must give the zero-byte empty.strings file; `file_entry` also gives it to
// every hand-built file entry, so those entries describe empty files.
const std::string empty_sha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// printf '#!/bin/sh\n' | sha256sum
const std::string sh_sha = "a8076d3d28d21e02012b20eaf7dbf75409a6277134439025f282e368e3305abf";
// The digest the listing must give Info.plist, whose content is the three bytes "abc".
const std::string abc_sha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// A small bundle with a folder, a plain file, an executable, an empty file and a link.
class BundleTree : public ::testing::Test {
 protected:
  // Must build the tree from nothing, because FindsEachKindOfDamage calls it again after removing
  // the whole bundle. `create_directories` also makes the missing Applications parent.
  void SetUp() override {
    const fs::path contents = bundle() / "Contents";
    fs::create_directories(contents / "MacOS");
    fs::create_directories(contents / "Resources" / "en.lproj");
    testing::write_text(contents / "Info.plist", "abc");
    testing::write_text(contents / "MacOS" / "Alpha", "#!/bin/sh\n");
    // Only the owner's execute bit is added, and the listing must report this file with
    // `executable` true while Info.plist stays false.
    fs::permissions(contents / "MacOS" / "Alpha", fs::perms::owner_exec, fs::perm_options::add);
    testing::write_text(contents / "Resources" / "en.lproj" / "empty.strings", "");
    // The link stores the relative text "MacOS/Alpha". The listing records that text as the target
    // and does not resolve it.
    fs::create_symlink("MacOS/Alpha", contents / "Current");
  }

  fs::path bundle() const { return home.root() / "Applications" / "Alpha.app"; }
  // The key becomes the first component of every listed path. Entries are therefore named
  // "Alpha.app/..." wherever the folder actually lies.
  std::map<std::string, fs::path> bundles() const { return {{"Alpha.app", bundle()}}; }

  // A listing error fails the test without stopping it. The empty list returned in that case lets
  // the caller's own checks report further mismatches.
  FileList listed() const {
    auto list = list_bundles(bundles());
    EXPECT_TRUE(list) << list.error();
    return list ? *list : FileList{};
  }

  // As a member, the temporary home is constructed before SetUp runs, so its root exists when the
  // tree is built.
  testing::TempHome home;
};

// The listing is in byte order of the paths, which puts "Current" before "Info.plist" and
// "Outside" after "MacOS/Alpha". The link added here holds an absolute target, and that text is
// kept as written.
TEST_F(BundleTree, ListsEveryNodeSortedWithoutFollowingLinks) {
  // The link points at a file outside the bundle: listed as a link, never read.
  testing::write_text(home.root() / "outside", "secret");
  fs::create_symlink(home.root() / "outside", bundle() / "Contents" / "Outside");

  const FileList list = listed();
  // A FileEntry with only its path set must equal a listed folder. Folders therefore carry nothing
  // beyond the defaults.
  auto folder = [](std::string path) {
    FileEntry e;
    e.path = std::move(path);
    return e;
  };
  // The fields are, in order: path, kind, size, sha256, executable, and link target. Links have
  // size 0 and an empty digest.
  const std::vector<FileEntry> expected = {
      folder("Alpha.app"),
      folder("Alpha.app/Contents"),
      {"Alpha.app/Contents/Current", Kind::link, 0, "", false, "MacOS/Alpha"},
      {"Alpha.app/Contents/Info.plist", Kind::file, 3, abc_sha, false, ""},
      folder("Alpha.app/Contents/MacOS"),
      {"Alpha.app/Contents/MacOS/Alpha", Kind::file, 10, sh_sha, true, ""},
      {"Alpha.app/Contents/Outside", Kind::link, 0, "", false, (home.root() / "outside").string()},
      folder("Alpha.app/Contents/Resources"),
      folder("Alpha.app/Contents/Resources/en.lproj"),
      {"Alpha.app/Contents/Resources/en.lproj/empty.strings", Kind::file, 0, empty_sha, false, ""},
  };
  // The size is checked first, so a missing or extra entry fails once here instead of the loop
  // indexing past the end.
  ASSERT_EQ(list.entries.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // The index is streamed so that a failure names the position of the mismatched entry.
    EXPECT_EQ(list.entries[i], expected[i]) << i;
  }

  // The canonical text reads back the same, and is the same text again.
  const std::string text = file_list_text(list);
  // The text begins with format 1, followed by the root folder entry with only its path and kind.
  EXPECT_TRUE(text.starts_with(R"({"format":1,"entries":[{"path":"Alpha.app","kind":"folder"},)"))
      << text;
  // A file entry's members appear in the fixed order path, kind, size, sha256, executable.
  EXPECT_NE(
      text.find(R"({"path":"Alpha.app/Contents/Info.plist","kind":"file","size":3,"sha256":")" +
                abc_sha + R"(","executable":false})"),
      std::string::npos);
  // A link entry has exactly three members: path, kind and target.
  EXPECT_NE(
      text.find(R"({"path":"Alpha.app/Contents/Current","kind":"link","target":"MacOS/Alpha"})"),
      std::string::npos);
  // Parsing the text must give back an equal list, and writing that list again must give identical
  // text.
  auto parsed = parse_file_list(text);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(*parsed, list);
  EXPECT_EQ(file_list_text(*parsed), text);
}

// Each refusal names the bundle-relative path, never the disk path. A missing bundle is reported
// under its name "Beta.app".
TEST_F(BundleTree, ListingRefusesWhatNoListCanHold) {
  EXPECT_EQ(list_bundles({{"Beta.app", home.root() / "nowhere"}}).error(),
            R"(bundle not found at "Beta.app")");
  // A FIFO directly inside the bundle is none of the three listable kinds.
  ASSERT_EQ(::mkfifo((bundle() / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(list_bundles(bundles()).error(), R"(not a file, folder or link at "Alpha.app/pipe")");
  // The pipe is removed so that the next listing fails only on the bad name.
  fs::remove(bundle() / "pipe");
  // The byte 0xff can never occur in UTF-8. The error shows it replaced by the UTF-8 replacement
  // character.
  testing::write_text(bundle() / "bad\xff", "x");
  EXPECT_EQ(list_bundles(bundles()).error(),
            "file name is not UTF-8 at \"Alpha.app/bad\xef\xbf\xbd\"");
}

// A list taken from the tree and compared straight away against that same untouched tree.
TEST_F(BundleTree, AnIntactTreeHasNoDamage) {
  const FileList list = listed();
  auto damage = compare_bundles(list, bundles());
  ASSERT_TRUE(damage) << damage.error();
  EXPECT_TRUE(damage->intact());
}

// The three FileDamage members are missing, changed and extra, in that order, as the "file
// missing" and "extra file" cases show.
TEST_F(BundleTree, FindsEachKindOfDamage) {
  const fs::path contents = bundle() / "Contents";
  struct Case {
    const char* what;
    std::function<void()> harm;
    FileDamage damage;
  };
  // The array size must equal the number of cases written out, so adding a case also means
  // changing the 10.
  const std::array<Case, 10> cases = {{
      {"content changed, same size",
       [&] { testing::write_text(contents / "Info.plist", "abd"); },
       {{}, {"Alpha.app/Contents/Info.plist"}, {}}},
      {"size changed",
       [&] { testing::write_text(contents / "Info.plist", "abcd"); },
       {{}, {"Alpha.app/Contents/Info.plist"}, {}}},
      {"file missing",
       [&] { fs::remove(contents / "Info.plist"); },
       {{"Alpha.app/Contents/Info.plist"}, {}, {}}},
      {"extra file",
       [&] { testing::write_text(contents / "MacOS" / "dropped", "x"); },
       {{}, {}, {"Alpha.app/Contents/MacOS/dropped"}}},
      {"executable bit lost",
       [&] {
         // Only the mode changes, with the size and content kept. The file must still be reported
         // as changed.
         fs::permissions(contents / "MacOS" / "Alpha", fs::perms::owner_exec,
                         fs::perm_options::remove);
       },
       {{}, {"Alpha.app/Contents/MacOS/Alpha"}, {}}},
      {"link retargeted",
       [&] {
         // Retargeting a link keeps its path, so the link counts as changed rather than as missing
         // plus extra.
         fs::remove(contents / "Current");
         fs::create_symlink("MacOS", contents / "Current");
       },
       {{}, {"Alpha.app/Contents/Current"}, {}}},
      {"link replaced by the file it named",
       [&] {
         // The new file holds the same bytes as the link's target, yet it counts as changed
         // because its kind differs from the listed one.
         fs::remove(contents / "Current");
         testing::write_text(contents / "Current", "#!/bin/sh\n");
       },
       {{}, {"Alpha.app/Contents/Current"}, {}}},
      {"folder removed",
       [&] { fs::remove_all(contents / "Resources"); },
       {{"Alpha.app/Contents/Resources", "Alpha.app/Contents/Resources/en.lproj",
         "Alpha.app/Contents/Resources/en.lproj/empty.strings"},
        {},
        {}}},
      {"whole bundle gone",
       [&] { fs::remove_all(bundle()); },
       {{"Alpha.app", "Alpha.app/Contents", "Alpha.app/Contents/Current",
         "Alpha.app/Contents/Info.plist", "Alpha.app/Contents/MacOS",
         "Alpha.app/Contents/MacOS/Alpha", "Alpha.app/Contents/Resources",
         "Alpha.app/Contents/Resources/en.lproj",
         "Alpha.app/Contents/Resources/en.lproj/empty.strings"},
        {},
        {}}},
      {"changed, missing and extra at once",
       [&] {
         // "xyz" keeps Info.plist at three bytes, so only its digest reveals the change.
         testing::write_text(contents / "Info.plist", "xyz");
         fs::remove(contents / "MacOS" / "Alpha");
         // The new folder and the file inside it are both reported as extra, with the folder
         // listed first.
         fs::create_directory(contents / "MacOS" / "Alpha.dSYM");
         testing::write_text(contents / "MacOS" / "Alpha.dSYM" / "x", "");
       },
       {{"Alpha.app/Contents/MacOS/Alpha"},
        {"Alpha.app/Contents/Info.plist"},
        {"Alpha.app/Contents/MacOS/Alpha.dSYM", "Alpha.app/Contents/MacOS/Alpha.dSYM/x"}}},
  }};
  // Every case starts from a rebuilt tree, because the previous case's harm is still on disk.
  for (const Case& c : cases) {
    fs::remove_all(bundle());
    SetUp();
    const FileList list = listed();
    // The harm comes after the listing, so the list always reflects the intact tree.
    c.harm();
    auto damage = compare_bundles(list, bundles());
    ASSERT_TRUE(damage) << c.what << ": " << damage.error();
    EXPECT_EQ(*damage, c.damage) << c.what;
    // Every case must produce at least one kind of damage.
    EXPECT_FALSE(damage->intact()) << c.what;
  }
}

// Replacing a file with a folder at the same path reports that path as changed, not as missing.
// The new folder's content is reported as extra.
TEST_F(BundleTree, AFolderReplacingAFileIsChangedAndItsContentExtra) {
  const FileList list = listed();
  const fs::path plist = bundle() / "Contents" / "Info.plist";
  fs::remove(plist);
  fs::create_directory(plist);
  testing::write_text(plist / "inner", "abc");
  auto damage = compare_bundles(list, bundles());
  ASSERT_TRUE(damage) << damage.error();
  EXPECT_EQ(
      *damage,
      (FileDamage{{}, {"Alpha.app/Contents/Info.plist"}, {"Alpha.app/Contents/Info.plist/inner"}}));
}

// An entry with only a path and a kind, which is everything a folder entry may hold.
Json entry(const std::string& path, const std::string& kind) {
  return {{"path", path}, {"kind", kind}};
}

// The smallest valid file entry: an empty, non-executable file with the matching digest.
Json file_entry(const std::string& path) {
  Json e = entry(path, "file");
  e["size"] = 0;
  e["sha256"] = empty_sha;
  e["executable"] = false;
  return e;
}

// Wraps the entries in a format 1 object and returns its dumped text.
std::string list_of(std::initializer_list<Json> entries) {
  return Json{{"format", 1}, {"entries", Json(entries)}}.dump();
}

// Each case is valid except at one point, so the error must name that point. `parse_file_list`
// prefixes every message with "file list: ".
TEST(FileListParsing, RefusesHostileAndMalformedLists) {
  const Json root = entry("A.app", "folder");
  // The root folder comes first, because every other entry must lie inside a listed folder.
  auto with_file = [&](const std::string& path) { return list_of({root, file_entry(path)}); };
  Json bad_sha = file_entry("A.app/f");
  // Sixty-four hex digits of the right length are still refused, because they are uppercase.
  bad_sha["sha256"] = std::string(64, 'A');
  Json folder_with_size = entry("A.app/d", "folder");
  folder_with_size["size"] = 1;
  Json link = entry("A.app/l", "link");
  link["target"] = "";
  Json link_nul = entry("A.app/l", "link");
  // The explicit length keeps the embedded NUL that a C string would end at.
  link_nul["target"] = std::string("a\0b", 3);
  // This builds max_list_depth + 1 components, one more than AcceptsListsAtTheirBounds accepts.
  std::string deep = "A.app";
  for (std::size_t i = 0; i < max_list_depth; ++i) deep += "/d";

  // A 1025-byte path made of one 1019-byte component is refused as too long, not as a long
  // component, so the path length is checked first. Descending order and repeats share one
  // message. A child of a file counts as outside a listed folder.
  const std::array<std::pair<std::string, std::string>, 22> cases = {{
      {with_file("A.app/../../etc/passwd"), R"(bad path component at "A.app/../../etc/passwd")"},
      {with_file("A.app/./f"), R"(bad path component at "A.app/./f")"},
      {with_file("A.app//f"), R"(bad path component at "A.app//f")"},
      {with_file("A.app/f/"), R"(bad path component at "A.app/f/")"},
      {list_of({file_entry("/etc/passwd")}), R"(absolute path at "/etc/passwd")"},
      {list_of({root, file_entry(std::string("A.app/a\0b", 9))}),
       "NUL in path at \"A.app/a\\u0000b\""},
      {list_of({entry("..", "folder")}), R"(bad path component at "..")"},
      {list_of({entry(".A.app", "folder")}), R"(bad bundle name at ".A.app")"},
      {list_of({file_entry("A.app")}), R"(bundle is not a folder at "A.app")"},
      {list_of({root, file_entry("A.app/" + std::string(256, 'n'))}),
       "path component too long at \"A.app/" + std::string(256, 'n') + "\""},
      {list_of({root, file_entry("A.app/" + std::string(1019, 'n'))}),
       "path too long at \"A.app/" + std::string(1019, 'n') + "\""},
      {list_of({root, entry(deep, "folder")}), "path too deep at \"" + deep + "\""},
      {list_of({root, file_entry("A.app/x/f")}), R"(entry outside a listed folder at "A.app/x/f")"},
      {list_of({root, file_entry("A.app/l"), file_entry("A.app/l/f")}),
       R"(entry outside a listed folder at "A.app/l/f")"},
      {list_of({root, file_entry("A.app/b"), file_entry("A.app/a")}),
       R"(entries not sorted or repeated at "A.app/a")"},
      {list_of({root, file_entry("A.app/a"), file_entry("A.app/a")}),
       R"(entries not sorted or repeated at "A.app/a")"},
      {list_of({root, bad_sha}), R"(bad sha256 at "A.app/f")"},
      {list_of({root, folder_with_size}), R"(unexpected member for a folder at "A.app/d")"},
      {list_of({root, link}), R"(bad link target at "A.app/l")"},
      {list_of({root, link_nul}), R"(bad link target at "A.app/l")"},
      {list_of({root, entry("A.app/x", "socket")}), "unknown kind `socket` for member `kind`"},
      {R"({"format":2,"entries":[]})", "unknown format 2"},
  }};
  // Each case must fail with exactly its own message.
  for (const auto& [text, message] : cases) {
    auto list = parse_file_list(text);
    ASSERT_FALSE(list) << message;
    EXPECT_EQ(list.error(), "file list: " + message);
  }

  // These check the top-level object's shape: missing fields, a wrong type, an unknown member and
  // a repeated field are all refused.
  const std::array<std::pair<std::string, std::string>, 5> shapes = {{
      {R"({"entries":[]})", "missing field `format`"},
      {R"({"format":1})", "missing field `entries`"},
      {R"({"format":1,"entries":{}})", "invalid type: map, expected a sequence"},
      {R"({"format":1,"entries":[],"signature":"x"})", "unexpected member"},
      {R"({"format":1,"format":1,"entries":[]})", "duplicate field `format`"},
  }};
  for (const auto& [text, message] : shapes) {
    auto list = parse_file_list(text);
    ASSERT_FALSE(list) << text;
    EXPECT_EQ(list.error(), "file list: " + message);
  }
  // Text of all spaces would be a parse error. Getting "too large" instead shows that the size is
  // checked before parsing.
  EXPECT_EQ(parse_file_list(std::string(max_list_bytes + 1, ' ')).error(), "file list: too large");
}

// The deepest folder here has exactly max_list_depth components. Each folder on the way down is
// listed, so none lies outside a listed folder.
TEST(FileListParsing, AcceptsListsAtTheirBounds) {
  std::string deep = "A.app";
  std::vector<Json> entries = {entry(deep, "folder")};
  for (std::size_t i = 1; i < max_list_depth; ++i) {
    deep += "/d";
    entries.push_back(entry(deep, "folder"));
  }
  // In byte order "~" comes after "d", so this link sorts after every deeper "d" folder even
  // though it is appended last.
  Json link = entry("A.app/d/~", "link");
  link["target"] = "../../../outside";  // a link's text is data, never followed
  entries.push_back(link);
  const std::string text = Json{{"format", 1}, {"entries", entries}}.dump();
  auto list = parse_file_list(text);
  ASSERT_TRUE(list) << list.error();
  // The count is the max_list_depth folders plus the link.
  EXPECT_EQ(list->entries.size(), max_list_depth + 1);
  // The canonical text of the parsed list must match the dump of the input, byte for byte.
  EXPECT_EQ(file_list_text(*list), text);
  // An empty entries array is a valid list.
  EXPECT_TRUE(parse_file_list(list_of({})));
}

}  // namespace
}  // namespace kavelo::installer
