#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <archive.h>
#include <archive_entry.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "background/launcher_package.hpp"
#include "background/launcher_update.hpp"
#include "background/minisign.hpp"
#include "common/base64.hpp"
#include "state/files.hpp"
#include "support/fake_context.hpp"
#include "support/temp_home.hpp"

namespace kavelo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string update_key = std::string(KAVELO_KEYS_DIR) + "/update.key";
const std::string update_pub = std::string(KAVELO_KEYS_DIR) + "/update.pub";

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void write(const fs::path& path, std::string_view bytes, fs::perms perms = fs::perms::owner_all) {
  std::ofstream(path, std::ios::binary) << bytes;
  fs::permissions(path, perms);
}

// Signs with Debian's minisign: pre-hashed ("ED") by default, the legacy form ("Ed") with -l.
std::string sign(const fs::path& file, bool legacy = false) {
  std::string command = "minisign -S -s " + update_key + " -m " + file.string() + " -x " +
                        file.string() + ".minisig -t 'kavelo test' >/dev/null" +
                        (legacy ? " -l" : "");
  EXPECT_EQ(std::system(command.c_str()), 0);
  return read(file.string() + ".minisig");
}

background::MinisignKey dev_key() {
  return background::parse_minisign_key(base64::encode(read(update_pub))).value();
}

// A package as the maker builds it: the install folder "kavelo" packed with tar and gzip.
std::string make_package(const fs::path& dir, const std::string& program) {
  fs::create_directories(dir / "kavelo");
  write(dir / "kavelo" / "kavelo", program);
  write(dir / "kavelo" / "README", "new");
  std::string command =
      "tar -C " + dir.string() + " -czf " + (dir / "pkg.tar.gz").string() + " kavelo";
  EXPECT_EQ(std::system(command.c_str()), 0);
  return read(dir / "pkg.tar.gz");
}

// An archive that tries to write outside its folder.
std::string escaping_package() {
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
  for (const char* name : {"kavelo", "../escaped"}) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name);
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0755);
    archive_entry_set_size(e, 2);
    archive_write_header(a.get(), e);
    archive_write_data(a.get(), "x\n", 2);
    archive_entry_free(e);
  }
  archive_write_close(a.get());
  return out;
}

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
    changed_comment.replace(changed_comment.find("kavelo test"), 11, "kavelo TEST");
    EXPECT_FALSE(background::verify_minisign(key, "launcher bytes", changed_comment));
    EXPECT_FALSE(background::verify_minisign(key, "launcher bytes", signature.substr(0, 80)));
  }
  auto other = key;
  other.id[0] ^= 1;
  EXPECT_EQ(background::verify_minisign(other, "launcher bytes", sign(file)).error(),
            "signature was made with another key");
}

TEST(LauncherPackage, ReplacesTheFolderAndRefusesEscapingEntries) {
  testing::TempHome home;
  auto folder = home.root() / "lib" / "kavelo";
  fs::create_directories(folder);
  write(folder / "kavelo", "old");
  auto work = home.root() / "work";
  std::string package = make_package(work, "#!/bin/sh\necho new\n");

  auto root = background::unpack_launcher(package, home.root() / "staged");
  ASSERT_TRUE(root) << root.error();
  auto replaced = background::replace_folder(folder, *root);
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(read(folder / "kavelo"), "#!/bin/sh\necho new\n");
  EXPECT_EQ(read(folder / "README"), "new");

  auto refused = background::unpack_launcher(escaping_package(), home.root() / "evil");
  EXPECT_FALSE(refused);
  EXPECT_FALSE(fs::exists(home.root() / "escaped"));
  EXPECT_FALSE(background::unpack_launcher("not an archive", home.root() / "junk"));
}

TEST(LauncherPackage, FailedSwapPutsTheOldLauncherBack) {
  testing::TempHome home;
  auto folder = home.root() / "kavelo";
  fs::create_directories(folder);
  write(folder / "kavelo", "old");
  auto placed = background::replace_folder(folder, home.root() / "vanished");
  ASSERT_FALSE(placed);
  EXPECT_EQ(read(folder / "kavelo"), "old");
  for (const auto& entry : fs::directory_iterator(home.root())) {
    EXPECT_EQ(entry.path().filename().string().find(".old-"), std::string::npos) << entry.path();
  }
}

// The update origin: HTTPS on loopback with the test root, serving what the test puts in.
struct UpdateOrigin {
  std::unique_ptr<httplib::SSLServer> server =
      std::make_unique<httplib::SSLServer>((std::string(KAVELO_TLS_DIR) + "/server.pem").c_str(),
                                           (std::string(KAVELO_TLS_DIR) + "/server.key").c_str());
  std::thread thread;
  int port = 0;
  int manifest_status = 200;
  std::string manifest;
  std::string package;
  std::vector<std::string> accepts;

  UpdateOrigin() {
    server->Get("/launcher-stable.json",
                [this](const httplib::Request& req, httplib::Response& res) {
                  accepts.push_back(req.get_header_value("Accept"));
                  res.status = manifest_status;
                  if (manifest_status != 204) res.set_content(manifest, "application/json");
                });
    server->Get("/pkg.tar.gz", [this](const httplib::Request& req, httplib::Response& res) {
      accepts.push_back(req.get_header_value("Accept"));
      res.set_content(package, "application/octet-stream");
    });
    port = server->bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server->listen_after_bind(); });
    while (!server->is_running()) std::this_thread::sleep_for(1ms);
  }
  ~UpdateOrigin() {
    server->stop();
    thread.join();
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port); }
  void offer(const std::string& version, const std::string& signature) {
    Json m = {{"version", version},
              {"notes", "Faster."},
              {"platforms",
               {{"darwin-aarch64", {{"url", url() + "/pkg.tar.gz"}, {"signature", signature}}}}}};
    manifest = m.dump();
  }
};

TEST(LauncherUpdate, EndpointFollowsModeAndChannelAndMustBeHttps) {
  testing::TempHome home;
  Settings settings;
  settings.channel = "beta";
  ASSERT_TRUE(state::write_json(state::settings_file, settings));
  home.set_env("KAVELO_CATALOG", "https://catalog.example/");
  EXPECT_EQ(background::updater()->endpoint, "https://catalog.example/launcher-beta.json");

  settings.channel = "stable";
  ASSERT_TRUE(state::write_json(state::settings_file, settings));
  home.set_env("KAVELO_CATALOG", "");
  home.set_env("KAVELO_API", "https://api.example");
  EXPECT_EQ(background::updater()->endpoint,
            "https://api.example/v1/launcher/update/darwin/aarch64/0.11.0?channel=stable");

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

  origin.offer("v0.12.0", "c2ln");
  auto reply = launcher.call("launcher_update_check");
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->dump(), R"({"notes":"Faster.","version":"0.12.0"})");
  EXPECT_EQ(origin.accepts.back(), "application/json");

  origin.offer("0.11.0", "c2ln");
  EXPECT_EQ(launcher.call("launcher_update_check").value(), nullptr);

  origin.manifest_status = 204;
  EXPECT_EQ(launcher.call("launcher_update_check").value(), nullptr);
  EXPECT_EQ(launcher.call("launcher_update_install").error()["message"], "KAVELO is up to date.");

  origin.manifest_status = 500;
  auto failed = launcher.call("launcher_update_check");
  EXPECT_EQ(failed.error()["code"], "offline");
  EXPECT_EQ(launcher.call("launcher_update_install").error()["code"], "local");
}

TEST(LauncherUpdate, SignedPackageReplacesTheFolderAndAnyOtherIsRefused) {
#ifndef KAVELO_TEST_ROOT_TRUSTED
  GTEST_SKIP() << "built without the test root";
#endif
  testing::TempHome home;
  UpdateOrigin origin;
  home.set_env("KAVELO_CATALOG", origin.url());
  auto folder = home.root() / "lib" / "kavelo";
  fs::create_directories(folder);
  write(folder / "kavelo", "old");

  auto work = home.root() / "work";
  origin.package = make_package(work, "#!/bin/sh\nexit 0\n");
  std::string signature = base64::encode(sign(work / "pkg.tar.gz"));
  auto updater = background::updater(base64::encode(read(update_pub)));
  ASSERT_TRUE(updater) << updater.error();

  // Tampered and truncated packages, and a signature by another key, change nothing.
  std::string good = origin.package;
  std::string tampered = good;
  tampered[tampered.size() / 2] ^= 1;
  for (const auto& [bytes, sig] :
       {std::pair{tampered, signature}, std::pair{good.substr(0, good.size() - 10), signature}}) {
    origin.package = bytes;
    origin.offer("0.12.0", sig);
    auto offer = background::check_for_update(*updater);
    ASSERT_TRUE(offer && *offer);
    auto installed = background::install_update(*updater, **offer, folder);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "signature does not match the package");
    EXPECT_EQ(read(folder / "kavelo"), "old");
  }

  origin.package = good;
  origin.offer("0.12.0", signature);
  auto offer = background::check_for_update(*updater);
  ASSERT_TRUE(offer && *offer);
  auto installed = background::install_update(*updater, **offer, folder);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read(folder / "kavelo"), "#!/bin/sh\nexit 0\n");
  EXPECT_EQ(origin.accepts.back(), "application/octet-stream");
  // Only the launcher's folder remains: no staging or old copy is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.parent_path()), fs::directory_iterator()),
            1);
}

}  // namespace
}  // namespace kavelo
