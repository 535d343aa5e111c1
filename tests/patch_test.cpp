/*
 * Tests the patch maker and the installer's patch applier end to end. PatchTest lays out an old
 * bundle in a temporary home, and make_new_release derives the new release from it.
 * sign::make_patch writes the patch between the two, build applies it to an installed copy and
 * stages the result beside it, and snapshot turns trees into maps that can be compared. Other
 * tests hand-write tables with write_patch and check that hostile names, an oversized compression
 * window, a link swapped into the base and lists the output does not match all make the build
 * fail. The last two tests call the table reader and the window-size helpers directly.
 */
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/unique_fd.hpp"
#include "installer/patch_apply.hpp"
#include "patch_maker.hpp"
#include "release/file_list.hpp"
#include "release/patch_format.hpp"
#include "support/temp_home.hpp"

namespace kavelo {
namespace {

namespace fs = std::filesystem;
using installer::PatchAction;
using installer::PatchEntry;

// Deterministic pseudo-random bytes: the same seed always yields the same string, which lets
// make_new_release rebuild the old program exactly before changing it, and such bytes barely
// compress, so only a delta keeps a changed copy small.
std::string noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

// A node of a tree as the tests compare it: kind, permission bits, content or link target.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // Keys are paths relative to root. Links are recorded by target alone, folders by mode, and
  // files by mode and content, so two trees compare equal only if every node matches in all of
  // these.
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    // lstat reports a link itself, so links are never followed into their targets; masking with
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type.
    struct stat info {};
    ::lstat(it->path().c_str(), &info);
    const std::string path = it->path().lexically_relative(root).string();
    const std::string mode = std::to_string(info.st_mode & 07777);
    if (S_ISLNK(info.st_mode)) {
      out[path] = "link " + fs::read_symlink(it->path()).string();
    } else if (S_ISDIR(info.st_mode)) {
      out[path] = "folder " + mode;
    } else {
      out[path] = "file " + mode + " " + testing::read_text(it->path());
    }
  }
  return out;
}

class PatchTest : public testing::HomeTest {
 protected:
  fs::path old_root = home.root() / "old";
  fs::path new_root = home.root() / "new";
  fs::path installed = home.root() / "Apps";
  fs::path patch = home.root() / "alpha.kvpatch";

  // The old release holds an executable 300000-byte program, a plist, a file both releases share,
  // a folder the new release drops and a relative link to the program.
  PatchTest() {
    const fs::path contents = old_root / "Alpha.app" / "Contents";
    fs::create_directories(contents / "MacOS");
    fs::create_directories(contents / "Resources" / "Old");
    testing::write_text(contents / "Info.plist", "<plist>1.0</plist>");
    testing::write_text(contents / "MacOS" / "alpha", noise(300000, 1));
    fs::permissions(contents / "MacOS" / "alpha", fs::perms::owner_exec, fs::perm_options::add);
    testing::write_text(contents / "Resources" / "same", "unchanged");
    testing::write_text(contents / "Resources" / "Old" / "gone", "removed");
    fs::create_symlink("../MacOS/alpha", contents / "Resources" / "program");
  }

  // The new release: a few bytes of the program changed, a new folder, file and mode, a link
  // retargeted, a folder removed, a read-only folder.
  void make_new_release() {
    // copy_symlinks keeps the link as a link instead of copying the program behind it.
    fs::copy(old_root, new_root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const fs::path contents = new_root / "Alpha.app" / "Contents";
    std::string program = noise(300000, 1);
    // Seed 1 reproduces the old program. Four bytes at offset 1000 are overwritten and four are
    // appended, so the new program is 300004 bytes and differs little from the old one.
    program.replace(1000, 4, "KVLO");
    program += "tail";
    testing::write_text(contents / "MacOS" / "alpha", program);
    testing::write_text(contents / "Info.plist", "<plist>1.1</plist>");
    fs::remove_all(contents / "Resources" / "Old");
    fs::create_directories(contents / "Resources" / "New");
    testing::write_text(contents / "Resources" / "New" / "tool", noise(5000, 2));
    fs::permissions(contents / "Resources" / "New" / "tool", fs::perms::owner_exec,
                    fs::perm_options::add);
    fs::remove(contents / "Resources" / "program");
    // The new target does not exist; only the link's text is compared.
    fs::create_symlink("../MacOS/other", contents / "Resources" / "program");
    // Without perm_options the bits are replaced, leaving the folder with owner read and execute
    // only; this comes last because the tool inside had to be written first.
    fs::permissions(contents / "Resources" / "New", fs::perms::owner_read | fs::perms::owner_exec);
  }

  // On a listing error the failure is recorded and an empty list is returned, so the test goes on
  // and fails at its next check.
  installer::FileList list_of(const fs::path& root) {
    auto list = installer::list_bundles({{"Alpha.app", root / "Alpha.app"}});
    EXPECT_TRUE(list) << list.error();
    return list ? *list : installer::FileList{};
  }

  // Installs the old release's bundle by copy, as placement would have.
  void install_old() {
    fs::create_directories(installed);
    fs::copy(old_root / "Alpha.app", installed / "Alpha.app",
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }

  // Applies the patch to the installed tree, staging Alpha.app as .Alpha.app.new beside the
  // installed bundle; the lists are passed by address, so they must stay alive for the call.
  tl::expected<void, std::string> build(const installer::FileList& old_list,
                                        const installer::FileList& new_list) {
    return installer::build_from_patch({patch,
                                        installed,
                                        &old_list,
                                        &new_list,
                                        {{"Alpha.app", installed / ".Alpha.app.new"}},
                                        {}});
  }

  // A patch with these entries and data frames in place of what the maker writes.
  void write_patch(const std::vector<PatchEntry>& entries, const std::string& data = "") {
    // Callers pass as many data bytes as the entries' data sizes add up to.
    testing::write_text(patch, installer::patch_header_and_table(entries) + data);
  }
};

TEST_F(PatchTest, BuildsTheNewReleaseExactlyFromTheOldAndThePatch) {
  make_new_release();
  auto made = sign::make_patch(old_root, new_root, {"Alpha.app"}, patch);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->deltas, 2u);  // the program and Info.plist
  EXPECT_EQ(made->wholes, 1u);  // the new tool
  // The changed program travels as a delta, far below its size.
  EXPECT_LT(made->bytes, 20000u);
  install_old();
  const auto old_list = list_of(old_root);
  const auto new_list = list_of(new_root);
  auto built = build(old_list, new_list);
  ASSERT_TRUE(built) << built.error();
  // The staged tree must match the new release node for node, including the read-only folder, the
  // new modes and the retargeted link.
  EXPECT_EQ(snapshot(installed / ".Alpha.app.new"), snapshot(new_root / "Alpha.app"));
  // The installed bundle is untouched.
  EXPECT_EQ(snapshot(installed / "Alpha.app"), snapshot(old_root / "Alpha.app"));

  // The same inputs make the same bytes.
  const std::string first = testing::read_text(patch);
  ASSERT_TRUE(sign::make_patch(old_root, new_root, {"Alpha.app"}, patch));
  EXPECT_EQ(testing::read_text(patch), first);
}

TEST_F(PatchTest, ABuildThatDoesNotMatchTheNewListFails) {
  make_new_release();
  ASSERT_TRUE(sign::make_patch(old_root, new_root, {"Alpha.app"}, patch));
  const auto old_list = list_of(old_root);
  auto new_list = list_of(new_root);
  const std::string program = "Alpha.app/Contents/MacOS/alpha";
  struct Case {
    std::string name;
    std::function<void(installer::FileList&)> change_list;
    std::function<void()> change_base;
  };
  const std::vector<Case> cases = {
      {"digest in the list",
       [&](installer::FileList& list) {
         // The program's listed digest no longer matches what the patch produces.
         for (auto& e : list.entries)
           if (e.path == program) e.sha256 = std::string(64, '0');
       },
       [] {}},
      {"a listed file the patch does not make",
       [&](installer::FileList& list) {
         // The shared file has no patch entry, yet its listed size changes, so the build must also
         // check files it only carries over.
         for (auto& e : list.entries)
           if (e.path == "Alpha.app/Contents/Resources/same") e.size = 3;
       },
       [] {}},
      {"another old file under the delta", [](installer::FileList&) {},
       [&] { testing::write_text(installed / program, noise(300000, 9)); }},
  };
  // Each case starts from a fresh install and a fresh copy of the new list, so no case's changes
  // leak into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(installed);
    install_old();
    c.change_base();
    auto wanted = new_list;
    c.change_list(wanted);
    auto built = build(old_list, wanted);
    EXPECT_FALSE(built);
    // A failed build may leave staged folders read-only. Restoring owner rights on every real
    // folder lets the next case's remove_all delete them, and links are skipped so no folder
    // behind a link is changed.
    fs::permissions(installed, fs::perms::owner_all, fs::perm_options::add);
    for (auto& entry : fs::recursive_directory_iterator(installed)) {
      if (!entry.is_symlink() && entry.is_directory()) {
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
      }
    }
  }
}

// Patches made by hand: every hostile one fails and nothing appears outside staging.
TEST_F(PatchTest, HostilePatchesTouchNothingOutsideStaging) {
  install_old();
  const auto old_list = list_of(old_root);
  const fs::path outside = home.root() / "outside";
  fs::create_directories(outside);
  const auto before = snapshot(home.root() / "outside");

  // Of bytes only its length is used, as output_size; each entry claims one data byte, matched by
  // one 'z' per entry in the data passed to write_patch.
  auto whole = [](std::string path, std::string bytes) {
    PatchEntry e;
    e.action = PatchAction::whole;
    e.path = std::move(path);
    e.mode = 0644;
    e.output_size = bytes.size();
    e.data_size = 1;
    return e;
  };
  struct Case {
    std::string name;
    std::vector<PatchEntry> entries;
  };
  // Each name leaves the staging folder or is not in canonical form, and the last case lists its
  // entries out of path order; the NUL case gives its length, 13, so the embedded NUL stays in the
  // string.
  const std::vector<Case> cases = {
      {"parent component", {whole("Alpha.app/../outside/x", "x")}},
      {"absolute name", {whole("/tmp/x", "x")}},
      {"dot component", {whole("Alpha.app/./x", "x")}},
      {"empty component", {whole("Alpha.app//x", "x")}},
      {"NUL in a name", {whole(std::string("Alpha.app/x\0y", 13), "x")}},
      {"unsorted", {whole("Alpha.app/b", "x"), whole("Alpha.app/a", "x")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_patch(c.entries, std::string(c.entries.size(), 'z'));
    EXPECT_FALSE(build(old_list, old_list));
  }
  // Nothing may change in the folder beside the install, and no x may land in the home folder
  // itself.
  EXPECT_EQ(snapshot(outside), before);
  EXPECT_FALSE(fs::exists(home.root() / "x"));
}

TEST_F(PatchTest, AnOversizedWindowIsRefusedBeforeItIsAllocated) {
  install_old();
  const auto old_list = list_of(old_root);
  // The new release adds one small file; its frame asks for a 2 GiB window.
  auto new_list = old_list;
  const std::string tool = "Alpha.app/Contents/tool";
  new_list.entries.push_back(
      {tool, installer::FileEntry::Kind::file, 5000, std::string(64, 'a'), false, ""});
  // The new entry is appended at the end, so the entries are sorted by path again afterwards.
  std::sort(new_list.entries.begin(), new_list.entries.end(),
            [](const auto& a, const auto& b) { return a.path < b.path; });
  // A zstd frame header with a window byte of log 31 (0xA8), then an empty last block.
  const std::string frame =
      std::string("\x28\xB5\x2F\xFD\x00\xA8", 6) + std::string("\x01\x00\x00", 3);
  PatchEntry big;
  big.action = PatchAction::whole;
  big.path = tool;
  big.mode = 0644;
  big.output_size = 5000;
  // The entry claims exactly the nine frame bytes as its data.
  big.data_size = frame.size();
  write_patch({big}, frame);
  auto built = build(old_list, new_list);
  ASSERT_FALSE(built);
  EXPECT_NE(built.error().find("Frame requires too much memory"), std::string::npos)
      << built.error();
}

TEST_F(PatchTest, ALinkInTheBaseIsNeverFollowed) {
  make_new_release();
  ASSERT_TRUE(sign::make_patch(old_root, new_root, {"Alpha.app"}, patch));
  install_old();
  const auto old_list = list_of(old_root);
  const auto new_list = list_of(new_root);
  // The installed Resources folder swapped for a link to a folder outside after the check.
  const fs::path outside = home.root() / "outside";
  // Copying the folder's contents out first means the link leads to the same files, so the build
  // can only fail because it refuses the link.
  fs::copy(installed / "Alpha.app" / "Contents" / "Resources", outside,
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  fs::remove_all(installed / "Alpha.app" / "Contents" / "Resources");
  fs::create_symlink(outside, installed / "Alpha.app" / "Contents" / "Resources");
  EXPECT_FALSE(build(old_list, new_list));
}

TEST(PatchFormat, TheReaderRefusesMalformedTables) {
  PatchEntry folder;
  folder.path = "Alpha.app/Contents/New";
  folder.mode = 0755;
  const std::string good = installer::patch_header_and_table({folder});
  ASSERT_TRUE(installer::parse_patch_table(good, good.size()));

  // Returns a copy of the valid table with one byte overwritten at the given offset.
  auto with = [&](std::size_t at, char byte) {
    std::string bytes = good;
    bytes[at] = byte;
    return bytes;
  };
  // Each case breaks the field its name gives, either by one byte or by cutting the bytes short,
  // and each must be refused.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"magic", with(0, 'X')},
      {"entry count beyond the bound", with(11, '\x7F')},
      {"table beyond the file", with(14, '\x01')},
      {"data size beyond the file", with(16, '\x05')},
      {"unknown action", with(32, '\x09')},
      {"mode beyond permission bits", with(37, '\x08')},
      {"truncated", good.substr(0, good.size() - 1)},
      {"header only", good.substr(0, 20)},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(installer::parse_patch_table(bytes, bytes.size()));
  }
}

TEST(PatchFormat, WindowsAreBoundedBySizes) {
  // Empty inputs still get the smallest window rather than zero.
  EXPECT_EQ(installer::delta_window_log(0, 0), installer::min_window_log);
  // A log of 27 is a window of 2^27 = 128 MiB, one step above the 64 MiB that either 50 MiB or 51
  // MiB would fit alone.
  EXPECT_EQ(installer::delta_window_log(50u << 20, 51u << 20), 27);
  EXPECT_TRUE(installer::delta_fits(100u << 20, 100u << 20));
  EXPECT_FALSE(installer::delta_fits(200u << 20, 100u << 20));
  // A size at the 64-bit maximum must not fit, whatever the other size.
  EXPECT_FALSE(installer::delta_fits(~0ull, 2));
  // A 1 TiB file is clamped to the largest window for whole files.
  EXPECT_EQ(installer::whole_window_log(std::uint64_t{1} << 40), installer::max_whole_window_log);
}

}  // namespace
}  // namespace kavelo
