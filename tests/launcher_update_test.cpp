/*
 * Tests the launcher's self-update: minisign checks against the key file shipped with the build,
 * unpacking a gzip tar package into a staging folder and swapping it in for the install folder,
 * the update endpoint and the two update commands, and the arguments kept for a restart. Helpers
 * build an install folder with its read-only mark file, a real package, and an archive with an
 * entry that climbs out of its folder. The SignedUpdate fixture serves a signed package from a
 * local origin and builds an updater that trusts the same key. Tests that reach the origin skip
 * themselves unless KAVELO_TEST_ROOT_TRUSTED is defined.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <archive.h>
#include <archive_entry.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "background/launcher_package.hpp"
#include "background/launcher_update.hpp"
#include "background/minisign.hpp"
#include "common/base64.hpp"
#include "state/files.hpp"
#include "support/fake_context.hpp"
#include "support/temp_home.hpp"
#include "support/update_origin.hpp"

namespace kavelo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The public key the updater is made to trust in these tests; KAVELO_KEYS_DIR comes from the
// build.
const std::string update_pub = std::string(KAVELO_KEYS_DIR) + "/update.pub";

using testing::read_bytes;
std::string read(const fs::path& path) {
  return read_bytes(path);
}
// Permissions are set after the stream is closed; the default owner_all leaves files executable by
// the owner, which a program in a package needs.
void write(const fs::path& path, std::string_view bytes, fs::perms perms = fs::perms::owner_all) {
  std::ofstream(path, std::ios::binary) << bytes;
  fs::permissions(path, perms);
}

// legacy selects the older signature form, so both forms the verifier accepts can be produced; an
// empty signature fails the test but is still returned, so the caller goes on and fails visibly.
std::string sign(const fs::path& file, bool legacy = false) {
  std::string signature = testing::minisign(file, legacy);
  EXPECT_FALSE(signature.empty()) << "minisign failed on " << file;
  return signature;
}

background::MinisignKey dev_key() {
  // parse_minisign_key takes the base64 of the whole key file, the same form the fixture passes to
  // background::updater; value() throws if parsing fails, ending the test.
  return background::parse_minisign_key(base64::encode(read(update_pub))).value();
}

// A package as the maker builds it: the install folder "kavelo" packed with tar and gzip.
std::string make_package(const fs::path& dir, const std::string& program) {
  fs::create_directories(dir / "kavelo");
  write(dir / "kavelo" / "kavelo", program);
  write(dir / "kavelo" / "README", "new");
  std::string package = testing::pack_launcher(dir);
  EXPECT_FALSE(package.empty());
  return package;
}

// The launcher's own install folder, as `cmake --install` leaves it: the program and the mark.
fs::path own_folder(const fs::path& folder) {
  // The mark is written read-only, so replace_folder must cope with a mark it cannot overwrite in
  // place.
  fs::create_directories(folder);
  write(folder / "kavelo", "old");
  write(folder / ".kavelo-launcher", "KAVELO launcher install folder\n", fs::perms::owner_read);
  return folder;
}

// An archive that tries to write outside its folder.
std::string escaping_package() {
  // Built in memory with libarchive: the write callback appends each block to out, and the open
  // and close callbacks are not needed.
  std::string out;
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(),
                                                            archive_write_free);
  archive_write_add_filter_gzip(a.get());
  archive_write_set_format_pax_restricted(a.get());
  archive_write_open(
      a.get(), &out, nullptr,
      [](archive*, void* data, const void* buffer, size_t size) -> la_ssize_t {
        static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), size);
        return static_cast<la_ssize_t>(size);
      },
      nullptr);
  // The first entry is harmless; the second resolves to the parent of whatever folder it is
  // unpacked into, e.g. home/evil plus ../escaped gives home/escaped.
  for (const char* name : {"kavelo", "../escaped"}) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name);
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0755);
    archive_entry_set_size(e, 2);
    archive_write_header(a.get(), e);
    // Each entry holds exactly the two bytes declared by archive_entry_set_size.
    archive_write_data(a.get(), "x\n", 2);
    archive_entry_free(e);
  }
  // Closing writes the last blocks and the gzip trailer into out before it is returned; the
  // unique_ptr frees the archive only after the return value is built, which would be too late.
  archive_write_close(a.get());
  return out;
}

// For each signature form, a changed byte of data, a changed trusted comment or a truncated
// signature is refused, and a key with another id gets its own message.
TEST(Minisign, VerifiesBothSignatureFormsAndTheTrustedComment) {
  testing::TempHome home;
  auto file = home.root() / "data.bin";
  write(file, "launcher bytes");
  auto key = dev_key();
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "Ed" : "ED");
    std::string signature = sign(file, legacy);
    EXPECT_TRUE(background::verify_minisign(key, "launcher bytes", signature));
    EXPECT_FALSE(background::verify_minisign(key, "launcher bytez", signature));
    std::string changed_comment = signature;
    // 11 is the length of "kavelo test"; the signing helper is expected to put that text in the
    // trusted comment, otherwise find yields npos and replace throws.
    changed_comment.replace(changed_comment.find("kavelo test"), 11, "kavelo TEST");
    EXPECT_FALSE(background::verify_minisign(key, "launcher bytes", changed_comment));
    EXPECT_FALSE(background::verify_minisign(key, "launcher bytes", signature.substr(0, 80)));
  }
  auto other = key;
  // Flipping the low bit of the first id byte makes the key id differ from the one recorded in the
  // signature while the key bytes stay the same.
  other.id[0] ^= 1;
  EXPECT_EQ(background::verify_minisign(other, "launcher bytes", sign(file)).error(),
            "signature was made with another key");
}

TEST(LauncherPackage, ReplacesTheFolderAndRefusesEscapingEntries) {
  testing::TempHome home;
  auto folder = own_folder(home.root() / "lib" / "kavelo");
  auto work = home.root() / "work";
  std::string package = make_package(work, "#!/bin/sh\necho new\n");

  // unpack_launcher returns the unpacked root that replace_folder then swaps in.
  auto root = background::unpack_launcher(package, home.root() / "staged");
  ASSERT_TRUE(root) << root.error();
  auto replaced = background::replace_folder(folder, *root);
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(read(folder / "kavelo"), "#!/bin/sh\necho new\n");
  EXPECT_EQ(read(folder / "README"), "new");
  // The new folder carries the mark, so that the next update may replace it as well.
  EXPECT_TRUE(fs::is_regular_file(folder / ".kavelo-launcher"));

  auto refused = background::unpack_launcher(escaping_package(), home.root() / "evil");
  EXPECT_FALSE(refused);
  // The path the "../escaped" entry would have reached from home/evil must not exist, so the
  // refusal happens before anything is written outside.
  EXPECT_FALSE(fs::exists(home.root() / "escaped"));
  // Input that is no archive at all is refused, not unpacked to an empty folder.
  EXPECT_FALSE(background::unpack_launcher("not an archive", home.root() / "junk"));
}

TEST(LauncherPackage, FailedSwapPutsTheOldLauncherBack) {
  testing::TempHome home;
  auto folder = own_folder(home.root() / "kavelo");
  // A replacement inside the folder goes aside with it, so the second rename fails.
  auto inside = own_folder(folder / "new");
  auto placed = background::replace_folder(folder, inside);
  ASSERT_FALSE(placed);
  EXPECT_NE(placed.error().find("cannot put the new launcher in place"), std::string::npos)
      << placed.error();
  EXPECT_EQ(read(folder / "kavelo"), "old");
  // Any leftover backup would sit beside the folder with ".old-" in its name; none may remain
  // after the old launcher is put back.
  for (const auto& entry : fs::directory_iterator(home.root())) {
    EXPECT_EQ(entry.path().filename().string().find(".old-"), std::string::npos) << entry.path();
  }
}

using testing::UpdateOrigin;

TEST(LauncherUpdate, EndpointFollowsModeAndChannelAndMustBeHttps) {
  testing::TempHome home;
  Settings settings;
  settings.channel = "beta";
  // The channel is read from the settings file each time updater() is called, so the file is
  // written before each expectation.
  ASSERT_TRUE(state::write_json(state::settings_file, settings));
  home.set_env("KAVELO_CATALOG", "https://catalog.example/");
  EXPECT_EQ(background::updater()->endpoint, "https://catalog.example/launcher-beta.json");

  settings.channel = "stable";
  ASSERT_TRUE(state::write_json(state::settings_file, settings));
  // An empty KAVELO_CATALOG counts as unset, so the API form of the endpoint is used.
  home.set_env("KAVELO_CATALOG", "");
  home.set_env("KAVELO_API", "https://api.example");
  EXPECT_EQ(background::updater()->endpoint,
            "https://api.example/v1/launcher/update/darwin/aarch64/0.11.0?channel=stable");

  // A plain-http endpoint is refused by both commands with code "local" before any request is
  // made.
  home.set_env("KAVELO_API", "http://api.example");
  testing::FakeLauncher launcher;
  for (const char* command : {"launcher_update_check", "launcher_update_install"}) {
    auto reply = launcher.call(command);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error()["code"], "local");
    EXPECT_NE(reply.error()["message"].get<std::string>().find("secure protocol"),
              std::string::npos);
  }
}

TEST(LauncherUpdate, CheckReportsNewerVersionsOnly) {
#ifndef KAVELO_TEST_ROOT_TRUSTED
  GTEST_SKIP() << "built without the test root";
#endif
  testing::TempHome home;
  UpdateOrigin origin;
  home.set_env("KAVELO_CATALOG", origin.url());
  testing::FakeLauncher launcher;

  // A leading "v" in the offered version is not reported: "v0.12.0" is answered as "0.12.0".
  origin.offer("v0.12.0", "c2ln");
  auto reply = launcher.call("launcher_update_check");
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->dump(), R"({"notes":"Faster.","version":"0.12.0"})");
  // The origin records each request's Accept header; the manifest is asked for as JSON, the
  // package later as octet-stream.
  EXPECT_EQ(origin.accepts.back(), "application/json");

  origin.offer("0.11.0", "c2ln");
  // An offer equal to the running version 0.11.0 is not newer, so the check answers null.
  EXPECT_EQ(launcher.call("launcher_update_check").value(), nullptr);

  origin.manifest_status = 204;
  EXPECT_EQ(launcher.call("launcher_update_check").value(), nullptr);
  EXPECT_EQ(launcher.call("launcher_update_install").error()["message"], "KAVELO is up to date.");

  // A server error makes the check report "offline", while the install command wraps the same
  // failure as "local".
  origin.manifest_status = 500;
  auto failed = launcher.call("launcher_update_check");
  EXPECT_EQ(failed.error()["code"], "offline");
  EXPECT_EQ(launcher.call("launcher_update_install").error()["code"], "local");
}

// A signed launcher package on offer at the update origin, and an updater that trusts its key.
class SignedUpdate : public ::testing::Test {
 protected:
  // Skipping in SetUp skips the test body too. The catalog variable is set before the updater is
  // made so its endpoint is this origin, and the package is built and signed before the offer so
  // the offer carries its signature.
  void SetUp() override {
#ifndef KAVELO_TEST_ROOT_TRUSTED
    GTEST_SKIP() << "built without the test root";
#endif
    home.set_env("KAVELO_CATALOG", origin.url());
    origin.package = make_package(work, "#!/bin/sh\nexit 0\n");
    // The offer carries the signature text in base64, matching what the updater decodes.
    signature = base64::encode(sign(work / "pkg.tar.gz"));
    origin.offer("0.12.0", signature);
    auto made = background::updater(base64::encode(read(update_pub)));
    ASSERT_TRUE(made) << made.error();
    updater = *made;
  }

  testing::TempHome home;
  UpdateOrigin origin;
  fs::path work = home.root() / "work";
  std::string signature;
  background::Updater updater;
};

TEST_F(SignedUpdate, SignedPackageReplacesTheFolderAndAnyOtherIsRefused) {
  auto folder = own_folder(home.root() / "lib" / "kavelo");

  // Tampered and truncated packages, and a signature by another key, change nothing.
  std::string good = origin.package;
  // Flipping one bit in the middle byte and dropping the last 10 bytes give two packages that no
  // longer match the good signature.
  std::string tampered = good;
  tampered[tampered.size() / 2] ^= 1;
  for (const auto& [bytes, sig] :
       {std::pair{tampered, signature}, std::pair{good.substr(0, good.size() - 10), signature}}) {
    origin.package = bytes;
    origin.offer("0.12.0", sig);
    auto offer = background::check_for_update(updater);
    // check_for_update returns an expected whose value is an optional offer; both must be set for
    // the dereference below.
    ASSERT_TRUE(offer && *offer);
    auto installed = background::install_update(updater, **offer, folder);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "signature does not match the package");
    EXPECT_EQ(read(folder / "kavelo"), "old");
  }

  origin.package = good;
  origin.offer("0.12.0", signature);
  auto offer = background::check_for_update(updater);
  ASSERT_TRUE(offer && *offer);
  auto installed = background::install_update(updater, **offer, folder);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read(folder / "kavelo"), "#!/bin/sh\nexit 0\n");
  EXPECT_EQ(origin.accepts.back(), "application/octet-stream");
  // Only the launcher's folder remains: no staging or old copy is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.parent_path()), fs::directory_iterator()),
            1);
}

// Anywhere but its own install folder (a build folder, ~/.local/bin, /usr/local/bin) the program
// shares its folder with other files: an update leaves such a folder alone and fetches nothing.
TEST_F(SignedUpdate, ReplacesOnlyTheLaunchersOwnFolder) {
  // Captureless lambdas convert to plain function pointers, so the three preparations fit one
  // array type.
  const std::array<std::pair<const char*, void (*)(const fs::path&)>, 3> cases = {{
      {"no mark", [](const fs::path&) {}},
      {"a link as the mark",
       [](const fs::path& folder) {
         // The link target sits beside "bin", which is why this case expects two entries in the
         // parent below.
         write(folder.parent_path() / "mark", "KAVELO launcher install folder\n");
         fs::create_symlink(folder.parent_path() / "mark", folder / ".kavelo-launcher");
       }},
      {"a folder as the mark",
       [](const fs::path& folder) { fs::create_directory(folder / ".kavelo-launcher"); }},
  }};
  for (const auto& [name, prepare] : cases) {
    SCOPED_TRACE(name);
    // Each case gets its own parent folder, so the entry counts below do not mix.
    auto folder = home.root() / name / "bin";
    fs::create_directories(folder);
    write(folder / "kavelo", "old");
    write(folder / "other-tool", "keep");
    prepare(folder);
    auto offer = background::check_for_update(updater);
    ASSERT_TRUE(offer && *offer);
    auto installed = background::install_update(updater, **offer, folder);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), folder.string() +
                                     " is not the launcher's own install folder (it has no "
                                     ".kavelo-launcher), so an update does not replace it; "
                                     "update this copy the way it was installed");
    // The refusal leaves every file of the shared folder as it was.
    EXPECT_EQ(read(folder / "other-tool"), "keep");
    EXPECT_EQ(read(folder / "kavelo"), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.parent_path()), fs::directory_iterator()),
              std::string(name) == "a link as the mark" ? 2 : 1);
  }

  // The command answers "local". Its folder is this test program's, a build folder; the
  // signature offered here would fail anyway, so nothing of the build could be replaced.
  origin.offer("0.12.0", "c2ln");
  testing::FakeLauncher launcher;
  // FakeLauncher installs over the folder of this test program, which has no mark.
  auto reply = launcher.call("launcher_update_install");
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error()["code"], "local");
  const std::string message = reply.error()["message"];
  EXPECT_TRUE(message.starts_with("Launcher update failed: ")) << message;
  EXPECT_NE(message.find("is not the launcher's own install folder"), std::string::npos) << message;
  // No package was requested, so the mark is checked before any download.
  EXPECT_EQ(origin.package_requests, 0);
}

// Updates of one folder share the staging and backup names beside it: an update that overlaps
// another waits for it.
TEST_F(SignedUpdate, OverlappingInstallsOfOneFolderTakeTurns) {
  auto folder = own_folder(home.root() / "lib" / "kavelo");
  // Long enough that two downloads started together overlap at the origin.
  origin.package_delay = 300ms;
  auto offer = background::check_for_update(updater);
  ASSERT_TRUE(offer && *offer);

  std::array<std::string, 2> outcomes;
  std::vector<std::thread> installs;
  for (auto& outcome : outcomes) {
    // Each thread binds its own array element; folder, offer and updater are shared by reference
    // and outlive the threads because both are joined below.
    installs.emplace_back([&, &outcome = outcome] {
      auto installed = background::install_update(updater, **offer, folder);
      outcome = installed ? "installed" : installed.error();
    });
  }
  for (auto& install : installs) install.join();
  // Both installs succeed: the second waits, then replaces the folder the first put in place.
  EXPECT_EQ(outcomes, (std::array<std::string, 2>{"installed", "installed"}));
  EXPECT_EQ(origin.package_requests, 2);
  // At most one package download was running at a time, so the second install started only after
  // the first finished.
  EXPECT_EQ(origin.most_at_once, 1);
  EXPECT_EQ(read(folder / "kavelo"), "#!/bin/sh\nexit 0\n");
  EXPECT_TRUE(fs::is_regular_file(folder / ".kavelo-launcher"));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.parent_path()), fs::directory_iterator()),
            1);
}

// The restart keeps the launcher's arguments ("--hidden" above all) but not the links it was
// started with: those were shown once, and schemes are case-insensitive.
TEST(LauncherUpdate, RestartKeepsTheArgumentsButNotTheLinks) {
  // An argument is dropped when it begins with the kavelo scheme in any case followed by a colon:
  // "Kavelo:junk" goes, while "kavelo" without a colon and "-kavelo:x", which starts with a dash,
  // stay.
  EXPECT_EQ(background::restart_arguments({"--hidden", "kavelo://app/notes", "KAVELO://update/x",
                                           "Kavelo:junk", "--automation", "kavelo", "-kavelo:x"}),
            (std::vector<std::string>{"--hidden", "--automation", "kavelo", "-kavelo:x"}));
}

}  // namespace
}  // namespace kavelo
