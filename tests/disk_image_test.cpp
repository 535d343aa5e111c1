/*
 * Tests the Linux layer that stands in for disk-image mounting. It "attaches" an ISO 9660, tar or
 * zip image by extracting it into a "mnt-" folder in the launcher's cache, records the attachment
 * in a JSON file, and empties that folder again on detach. The tests build archives with the
 * archive-maker helper, attach them through LinuxSystem, and compare the result by lstat (kind,
 * mode bits, mtime, link target, inode) and by content. Further cases cover hostile and special
 * entries, moving or copying bundles out of a mount point, attachments seen by a later LinuxSystem
 * through the on-disk record, the fixed prefix on every error text, and records planted to name
 * other folders.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "common/tree_removal.hpp"
#include "image_writer.hpp"
#include "platform/linux/system.hpp"
#include "platform/linux/tree_ops.hpp"
#include "support/archive_maker.hpp"
#include "support/temp_home.hpp"

namespace kavelo {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveEntry;
using testing::ArchiveFormat;

// lstat describes a symlink itself, not its target. On failure the error is recorded and a zeroed
// stat is still returned.
struct stat lstat_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Every path below `root`, relative to it.
std::vector<std::string> tree_of(const fs::path& root) {
  std::vector<std::string> names;
  // The iterator does not enter symlinked folders, so a link is listed but not followed. Sorting
  // makes the list independent of directory order.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    names.push_back(e.path().lexically_relative(root).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A minimal bundle with each kind of metadata extraction must keep: an executable with mode 0755
// and a fixed mtime in seconds, a 0640 file, and a relative symlink.
const std::vector<ArchiveEntry> STUDIO_BUNDLE = {
    testing::folder("Studio.app"),
    testing::folder("Studio.app/Contents"),
    testing::folder("Studio.app/Contents/MacOS"),
    testing::file("Studio.app/Contents/MacOS/Studio", "#!binary", 0755, 1500000000),
    testing::file("Studio.app/Contents/Info.plist", "<plist/>", 0640),
    testing::folder("Studio.app/Contents/Frameworks"),
    testing::symlink("Studio.app/Contents/Frameworks/Current", "../MacOS"),
};

class DiskImage : public testing::HomeTest {
 protected:
  // The launcher's mount points live in its cache, $XDG_DATA_HOME/KAVELO/cache.
  fs::path mount() const { return home.data_dir() / "cache" / "mnt-1"; }
  // The system holds no state between tests beyond the on-disk record, which lives inside each
  // test's temporary home.
  platform::linux_desktop::LinuxSystem system;
};

void expect_studio_bundle(const fs::path& mount) {
  const auto contents = mount / "Studio.app" / "Contents";
  auto exe = lstat_of(contents / "MacOS" / "Studio");
  EXPECT_TRUE(S_ISREG(exe.st_mode));
  // Masking with 07777 keeps the permission, set-id and sticky bits and drops the file-type bits.
  EXPECT_EQ(exe.st_mode & 07777, 0755u);
  EXPECT_EQ(exe.st_mtim.tv_sec, 1500000000);
  EXPECT_EQ(testing::read_text(contents / "MacOS" / "Studio"), "#!binary");
  EXPECT_EQ(lstat_of(contents / "Info.plist").st_mode & 07777, 0640u);
  EXPECT_TRUE(fs::is_symlink(contents / "Frameworks" / "Current"));
  EXPECT_EQ(fs::read_symlink(contents / "Frameworks" / "Current"), "../MacOS");
}

TEST_F(DiskImage, AttachExtractsEveryFormatWithLinksModesAndTimes) {
  // Every format reuses the same image path and mount point, so each pass also shows that a
  // detached mount point can be attached again.
  for (auto format : {ArchiveFormat::iso9660, ArchiveFormat::tar, ArchiveFormat::zip}) {
    SCOPED_TRACE(static_cast<int>(format));
    const auto image = home.root() / "studio.img";
    testing::write_archive(image, format, STUDIO_BUNDLE);
    ASSERT_TRUE(system.attach_image(image, mount()));
    expect_studio_bundle(mount());
    // The image is attached at exactly one mount point at this moment.
    EXPECT_EQ(system.attached_devices(image).value(), std::vector<std::string>{mount().string()});
    ASSERT_TRUE(system.detach_image(mount().string()));
    EXPECT_TRUE(fs::is_empty(mount())) << "detach leaves the mount point, emptied";
    EXPECT_TRUE(system.attached_devices(image).value().empty());
  }
}

TEST_F(DiskImage, ImagesFromKaveloImageKeepTheFolderTree) {
  const auto folder = home.root() / "release";
  const auto contents = folder / "Studio.app" / "Contents";
  fs::create_directories(contents / "MacOS");
  // A ten-level chain of folders checks that deep paths survive the ISO round trip.
  fs::create_directories(contents / "Resources" / "a/b/c/d/e/f/g/h/i/j");
  testing::write_text(contents / "MacOS" / "Studio", "exe");
  fs::permissions(contents / "MacOS" / "Studio", fs::perms(0755));
  testing::write_text(contents / "Resources" / "a/b/c/d/e/f/g/h/i/j" / "deep file.txt", "deep");
  fs::create_symlink("MacOS/Studio", contents / "Studio link");
  // Read-only folders in the image must not stop the extraction or the detach.
  fs::permissions(contents / "Resources" / "a", fs::perms(0555));
  // atime and mtime are set explicitly so that the mtime read back from the image has a known
  // value.
  const timespec times[2] = {{1400000000, 0}, {1400000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (contents / "MacOS" / "Studio").c_str(), times, 0), 0);

  const auto image = home.root() / "studio.iso";
  // The image comes from the launcher's own ISO writer, so these checks cover its output as well
  // as the extraction.
  ASSERT_TRUE(image::write_iso_image(folder, image, {.volume_name = "Studio"}));
  ASSERT_TRUE(system.attach_image(image, mount()));
  // Only the source folder regains its write bit. The extracted copy must still show 0555, as
  // checked below.
  fs::permissions(contents / "Resources" / "a", fs::perms(0755));
  EXPECT_EQ(tree_of(mount()), tree_of(folder));
  const auto placed = mount() / "Studio.app" / "Contents";
  EXPECT_EQ(lstat_of(placed / "MacOS" / "Studio").st_mtim.tv_sec, 1400000000);
  EXPECT_EQ(lstat_of(placed / "MacOS" / "Studio").st_mode & 07777, 0755u);
  EXPECT_EQ(lstat_of(placed / "Resources" / "a").st_mode & 07777, 0555u);
  EXPECT_EQ(fs::read_symlink(placed / "Studio link"), "MacOS/Studio");
  EXPECT_EQ(testing::read_text(placed / "Resources" / "a/b/c/d/e/f/g/h/i/j" / "deep file.txt"),
            "deep");
  ASSERT_TRUE(system.detach_image(mount().string()));
  // Detach has to empty the mount point even though one folder inside it is read-only.
  EXPECT_TRUE(fs::is_empty(mount()));
}

// A hard link in a tar image, an entry that carries no file type of its own, is a second name
// of the file extracted before it, not an entry to drop.
TEST_F(DiskImage, HardLinksInsideTheImageAreKept) {
  const auto image = home.root() / "linked.tar";
  testing::write_archive(image, ArchiveFormat::tar,
                         {testing::folder("App.app"), testing::file("App.app/a", "data", 0755),
                          testing::hard_link("App.app/b", "App.app/a")});
  ASSERT_TRUE(system.attach_image(image, mount()));
  ASSERT_EQ(tree_of(mount()), (std::vector<std::string>{"App.app", "App.app/a", "App.app/b"}));
  const auto a = lstat_of(mount() / "App.app" / "a");
  const auto b = lstat_of(mount() / "App.app" / "b");
  // Equal inode numbers show that b is a second name for a, not a copy of it.
  EXPECT_EQ(a.st_ino, b.st_ino);
  EXPECT_EQ(b.st_mode & 07777, 0755u);
  EXPECT_EQ(testing::read_text(mount() / "App.app" / "b"), "data");
}

// What a hostile image tries, and what must hold afterwards: nothing appears outside the
// mount point, whether the attach fails or not.
TEST_F(DiskImage, HostileEntriesNeverReachOutsideTheMountPoint) {
  // The victim file must keep its single name and its content through every case.
  const auto outside = home.root() / "outside";
  fs::create_directories(outside);
  testing::write_text(outside / "victim", "original");
  const std::string out = outside.string();
  struct Case {
    const char* what;
    std::vector<ArchiveEntry> entries;
  };
  const std::vector<Case> cases = {
      // The mount point is four levels below the home: share/KAVELO/cache/mnt-1.
      {"dot-dot", {testing::file("../../../../outside/escaped", "x")}},
      {"dot-dot inside", {testing::file("App.app/../../../../../outside/escaped", "x")}},
      {"absolute", {testing::file(out + "/escaped", "x")}},
      {"write through a symlink",
       {testing::symlink("link", out), testing::file("link/escaped", "x")}},
      {"overwrite through a symlink",
       {testing::symlink("victim", out + "/victim"), testing::file("victim", "overwritten")}},
      {"hard link to outside", {testing::hard_link("hard", out + "/victim")}},
      {"hard link with dot-dot", {testing::hard_link("hard", "../../../../outside/victim")}},
      {"hard link through a symlink, then written",
       {testing::symlink("link", out), testing::hard_link("hard", "link/victim"),
        testing::file("hard", "overwritten")}},
  };
  for (auto format : {ArchiveFormat::tar, ArchiveFormat::zip}) {
    for (const auto& c : cases) {
      // This one case runs for tar only.
      if (format == ArchiveFormat::zip && c.what == std::string("hard link to outside")) continue;
      SCOPED_TRACE(c.what);
      // The outside folder is rebuilt for each case, so a case that did write there cannot mask
      // the next one.
      fs::remove_all(outside);
      fs::create_directories(outside);
      testing::write_text(outside / "victim", "original");
      const auto image = home.root() / "hostile.img";
      testing::write_archive(image, format, c.entries);
      auto attached = system.attach_image(image, mount());
      // Refusing the image is allowed, but only with the layer's prefixed error text.
      if (!attached) {
        EXPECT_TRUE(attached.error().starts_with("hdiutil failed: "));
      }
      EXPECT_EQ(tree_of(outside), std::vector<std::string>{"victim"});
      EXPECT_EQ(testing::read_text(outside / "victim"), "original");
      // A link count of 1 rules out a hard link to the victim made inside the mount point, even
      // when the victim's content is unchanged.
      EXPECT_EQ(lstat_of(outside / "victim").st_nlink, 1u) << "no hard link into the image";
      if (attached) {
        ASSERT_TRUE(system.detach_image(mount().string()));
      }
      // The mount point must be empty afterwards, whether the attach succeeded and was detached or
      // failed.
      EXPECT_TRUE(fs::is_empty(mount())) << "a failed attach leaves nothing behind";
      // The check is repeated after the detach, because emptying the mount point must not follow
      // links to outside.
      EXPECT_EQ(testing::read_text(outside / "victim"), "original");
    }
  }
}

TEST_F(DiskImage, DevicesAreNotCreatedAndSetIdBitsAreDropped) {
  const auto image = home.root() / "odd.tar";
  // The archive holds a character device, a fifo, files with setuid and setgid bits, and a folder
  // with the sticky bit.
  testing::write_archive(image, ArchiveFormat::tar,
                         {testing::special("null", S_IFCHR, 0666),
                          testing::special("fifo", S_IFIFO), testing::file("setuid", "x", 04755),
                          testing::file("setgid", "x", 02755), testing::folder("sticky", 01755)});
  ASSERT_TRUE(system.attach_image(image, mount()));
  // The device and the fifo are dropped entirely, while the sticky folder is kept.
  EXPECT_EQ(tree_of(mount()), (std::vector<std::string>{"setgid", "setuid", "sticky"}));
  // The setuid bit is cleared: 04755 becomes 0755.
  EXPECT_EQ(lstat_of(mount() / "setuid").st_mode & 07777, 0755u);
  EXPECT_EQ(lstat_of(mount() / "setgid").st_mode & 07777, 0755u);
}

// Every entry below `root` with what placing a bundle must keep: kind, permission bits,
// modification time, and a file's bytes or a link's target.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // Each relative path maps to a string of the full st_mode, the mtime in seconds, and a link's
  // target or a file's bytes. A folder contributes only its mode and time. The full mode includes
  // the type bits, so a change of kind also shows up.
  std::map<std::string, std::string> out;
  auto describe = [](const fs::path& path) {
    const struct stat st = lstat_of(path);
    std::string text = std::to_string(st.st_mode) + " " + std::to_string(st.st_mtim.tv_sec) + " ";
    if (S_ISLNK(st.st_mode)) return text + fs::read_symlink(path).string();
    if (S_ISREG(st.st_mode)) return text + testing::read_text(path);
    return text;
  };
  // The root is stored as "." so that the bundle folder's own mode, 0555 here, is compared too.
  out["."] = describe(root);
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    out[e.path().lexically_relative(root).string()] = describe(e.path());
  }
  return out;
}

// A bundle leaves an attached image by one rename where its destination is on the same file
// system, and by a copy across file systems (a second file system where this machine offers
// one to the user, and always a rename refused as between two). Either way the placed tree is
// the one the image holds, modes, times and links included, even for a bundle folder that
// its owner may not write to.
TEST_F(DiskImage, BundlesLeaveTheImageByRenameOrByCopyAsTheSameTree) {
  const auto image = home.root() / "studio.tar";
  std::vector<ArchiveEntry> entries = STUDIO_BUNDLE;
  // The bundle folder is 0555, Resources is 0500 and data is 0400. A copy therefore has to create
  // everything inside each folder before applying that folder's mode.
  entries[0] = testing::folder("Studio.app", 0555);
  entries.push_back(testing::folder("Studio.app/Contents/Resources", 0500));
  entries.push_back(testing::file("Studio.app/Contents/Resources/data", "bytes", 0400, 1234567));
  testing::write_archive(image, ArchiveFormat::tar, entries);

  const auto reference = home.data_dir() / "cache" / "mnt-reference";
  // A separate reference attachment gives the expected snapshot, independent of where the bundle
  // is placed later.
  ASSERT_TRUE(system.attach_image(image, reference));
  const auto expected = snapshot(reference / "Studio.app");
  // The nine entries are ".", Contents, MacOS, Studio, Info.plist, Frameworks, Current, Resources
  // and data.
  ASSERT_EQ(expected.size(), 9u);
  EXPECT_EQ(lstat_of(reference / "Studio.app").st_mode & 07777, 0555u);

  struct Case {
    std::string name;
    fs::path destination;
    // refuse_rename forces the copy path, and moved says whether the bundle should be gone from
    // the image afterwards.
    bool refuse_rename;
    bool moved;
  };
  std::vector<Case> cases = {
      {"same file system", home.root() / "Applications" / ".Studio.app.kavelo-new", false, true},
      {"rename refused as across file systems",
       home.root() / "Applications" / ".Studio.app.kavelo-new", true, false},
  };
  // /dev/shm is a tmpfs most desktops let every user write to.
  struct stat shm {};
  // The process id in the name keeps concurrent runs apart.
  const fs::path other = "/dev/shm/kavelo-test-" + std::to_string(::getpid());
  // This case is added only when /dev/shm exists, lies on a different device from the home, and is
  // writable.
  if (::stat("/dev/shm", &shm) == 0 && shm.st_dev != lstat_of(home.root()).st_dev &&
      ::access("/dev/shm", W_OK) == 0) {
    cases.push_back({"another file system", other / ".Studio.app.kavelo-new", false, false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(system.attach_image(image, mount()));
    fs::create_directories(c.destination.parent_path());  // the install folder is made first
    // The switch is global to the layer, so it is reset right after the call and before any ASSERT
    // can end the test.
    platform::linux_desktop::refuse_moves_for_tests(c.refuse_rename);
    auto placed = system.copy_bundle(mount() / "Studio.app", c.destination);
    platform::linux_desktop::refuse_moves_for_tests(false);
    ASSERT_TRUE(placed) << placed.error();
    EXPECT_EQ(snapshot(c.destination), expected);
    // A moved bundle is gone from the mount point, while a copied one stays.
    EXPECT_EQ(fs::exists(mount() / "Studio.app"), !c.moved);
    ASSERT_TRUE(system.detach_image(mount().string()));
    // Removing the parent folder, read-only folders included, gives the next case a fresh
    // destination.
    ASSERT_TRUE(files::remove_tree(c.destination.parent_path()));
  }
  ASSERT_TRUE(system.detach_image(reference.string()));
}

// Only bundles in the layer's own mount points are moved: anything else is copied and stays.
TEST_F(DiskImage, BundlesOutsideAMountPointAreCopied) {
  // The source sits in the cache but not in a "mnt-" folder, so it is copied and left in place.
  const auto source = home.data_dir() / "cache" / "elsewhere" / "Studio.app";
  fs::create_directories(source / "Contents");
  testing::write_text(source / "Contents" / "Info.plist", "<plist/>");
  const auto destination = home.root() / "Applications" / ".Studio.app.kavelo-new";
  ASSERT_TRUE(system.copy_bundle(source, destination));
  EXPECT_EQ(testing::read_text(source / "Contents" / "Info.plist"), "<plist/>");
  EXPECT_EQ(snapshot(destination), snapshot(source));
}

TEST_F(DiskImage, AttachmentsOutliveTheProcessThatMadeThem) {
  const auto image = home.root() / "studio.iso";
  testing::write_archive(image, ArchiveFormat::iso9660, STUDIO_BUNDLE);
  ASSERT_TRUE(system.attach_image(image, mount()));
  const auto second = home.data_dir() / "cache" / "mnt-2";
  ASSERT_TRUE(system.attach_image(image, second));

  // A later run knows nothing but the record on disk.
  platform::linux_desktop::LinuxSystem later;
  EXPECT_EQ(later.attached_devices(image).value(),
            (std::vector<std::string>{mount().string(), second.string()}));
  // Attachments are matched by image path, so another image has none.
  EXPECT_TRUE(later.attached_devices(home.root() / "other.iso").value().empty());
  ASSERT_TRUE(later.detach_image(second.string()));
  EXPECT_EQ(later.attached_devices(image).value(), std::vector<std::string>{mount().string()});

  // A mount point removed by hand is no longer an attachment.
  ASSERT_TRUE(later.detach_image(mount().string()));
  ASSERT_TRUE(system.attach_image(image, mount()));
  // The folder is deleted without a detach, and the record entry it leaves behind is no longer
  // counted.
  fs::remove_all(mount());
  EXPECT_TRUE(later.attached_devices(image).value().empty());
}

TEST_F(DiskImage, FailuresAreWordedAsTheToolsAndTouchNothingUnrecorded) {
  auto missing = system.attach_image(home.root() / "none.iso", mount());
  ASSERT_FALSE(missing);
  // The error text names the image path with a message in the form of a system error.
  EXPECT_EQ(missing.error(), "hdiutil failed: " + (home.root() / "none.iso").string() +
                                 ": No such file or directory");

  const auto garbage = home.root() / "garbage.iso";
  // 4096 bytes of one repeated letter match no archive format.
  testing::write_text(garbage, std::string(4096, 'K'));
  auto unreadable = system.attach_image(garbage, mount());
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().starts_with("hdiutil failed: ")) << unreadable.error();
  // A failed attach leaves no entry in the record.
  EXPECT_TRUE(system.attached_devices(garbage).value().empty());

  // Detaching a folder this layer did not fill removes nothing.
  const auto precious = home.root() / "precious";
  fs::create_directories(precious);
  testing::write_text(precious / "keep", "me");
  auto refused = system.detach_image(precious.string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "hdiutil failed: " + precious.string() + ": no image is attached");
  EXPECT_EQ(testing::read_text(precious / "keep"), "me");
}

// The record of attachments is a user file. Whatever folder a planted record names, detaching
// empties only mount points the layer makes: "mnt-..." folders directly in the launcher's cache.
TEST_F(DiskImage, APlantedRecordNeverMakesDetachEmptyAnotherFolder) {
  // The image path only has to match the planted record, so no file is created for it yet.
  const auto image = home.data_dir() / "cache" / "0123.dmg";
  const auto documents = home.root() / "Documents";
  const auto cache = home.data_dir() / "cache";
  // mnt-a exists so that the "inside a mount point" case names a subfolder of a real "mnt-"
  // folder.
  fs::create_directories(cache / "mnt-a");
  struct Case {
    const char* what;
    fs::path mount_point;
    fs::path folder;  // what must keep its file
  };
  const std::vector<Case> cases = {
      {"a folder of the user's", documents, documents},
      {"the launcher's data folder", home.data_dir(), home.data_dir()},
      {"the cache itself", cache, cache},
      {"a folder in the cache not named mnt-", cache / "kept", cache / "kept"},
      {"a folder inside a mount point", cache / "mnt-a" / "inner", cache / "mnt-a" / "inner"},
      {"a link in the cache to the user's folder", cache / "mnt-link", documents},
  };
  // mnt-link looks like a mount point by name but is a symlink to Documents, and detaching must
  // not empty it through the link.
  fs::create_symlink(documents, cache / "mnt-link");
  const auto record = home.root() / ".cache" / "KAVELO" / "disk-images.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(c.folder);
    testing::write_text(c.folder / "keep.txt", "mine");
    Json planted =
        Json::array({{{"image", image.string()}, {"mount_point", c.mount_point.string()}}});
    testing::write_text(record, planted.dump());

    // None of the planted mount points counts as an attachment.
    EXPECT_TRUE(system.attached_devices(image).value().empty());
    auto refused = system.detach_image(c.mount_point.string());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "hdiutil failed: " + c.mount_point.string() + ": no image is attached");
    EXPECT_EQ(testing::read_text(c.folder / "keep.txt"), "mine");
  }
  // Nor does the layer extract an image anywhere else.
  testing::write_archive(image, ArchiveFormat::iso9660, STUDIO_BUNDLE);
  // Attaching is refused for any folder other than a "mnt-" folder in the cache, so Documents
  // receives nothing.
  auto elsewhere = system.attach_image(image, documents);
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error(),
            "hdiutil failed: " + documents.string() + ": not a mount point of the launcher");
  EXPECT_FALSE(fs::exists(documents / "Studio.app"));
}

}  // namespace
}  // namespace kavelo
