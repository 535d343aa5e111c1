/*
 * End-to-end tests that run the kavelo-cli binary as a child process against a local origin
 * server, each inside a temporary home. The CommandLine fixture starts the server, sets TERM and
 * unsets NO_COLOR, then uses the CLI itself to set the install folder and English. cli runs one
 * invocation to completion and returns its status and both streams. publish rewrites the catalog
 * under a rising serial, and registry and part_file_size read the on-disk state that commands
 * leave behind. The tests check terminal and pipe output, JSON mode, exit statuses, Ctrl-C and
 * resume, verify and repair, an expired catalog, a busy product and sign-in.
 */
#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "support/alpha_origin.hpp"
#include "support/child_process.hpp"
#include "support/cli_process.hpp"
#include "support/origin_server.hpp"
#include "support/temp_home.hpp"

namespace kavelo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Mode = testing::CliProcess::Mode;

// Installs are small local images over loopback; this only bounds a broken program.
constexpr auto run_limit = 60s;

// status is the child's exit status; out and err hold everything it wrote to standard output and
// standard error.
struct Result {
  int status;
  std::string out;
  std::string err;
};

// kavelo-cli as a user runs it, against kavelo-test-server serving an origin of ISO images.
class CommandLine : public testing::HomeTest {
 protected:
  fs::path origin = home.root() / "origin";
  fs::path install_dir = home.root() / "Apps";
  // Optional so it can be emplaced in the constructor after origin/packages exists.
  std::optional<testing::OriginServer> server;
  // Raised on each publish, so every republished catalog carries a higher serial than the last.
  int catalog_serial = 0;

  CommandLine() {
    fs::create_directories(origin / "packages");
    server.emplace(home, origin);
    // xterm with NO_COLOR unset lets terminal-mode runs emit the escape codes and colour checked
    // below.
    home.set_env("TERM", "xterm");
    home.set_env("NO_COLOR", std::nullopt);
    // Settings are written through the CLI before each test, so the fixture fails visibly if that
    // command breaks.
    EXPECT_EQ(cli({"settings", "set", "install_dir", install_dir.string()}).status, 0);
    EXPECT_EQ(cli({"settings", "set", "language", "en"}).status, 0);
  }

  Result cli(std::vector<std::string> args, Mode mode = Mode::pipes,
             const std::string& input = "") {
    // The binary's path becomes argv[0].
    args.insert(args.begin(), KAVELO_CLI_PATH);
    testing::CliProcess process(args, mode, input);
    // Waits at most run_limit and then yields the exit status.
    const int status = process.finish(run_limit);
    return {status, process.out(), process.err()};
  }

  // Every listed version is built with the same padding. Tests use 2,000,000 or 3,000,000 so a
  // download lasts long enough to be seen mid-way.
  void publish(const std::vector<std::string>& versions, std::size_t padding = 0) {
    Json releases = Json::array();
    for (const auto& version : versions) {
      releases.push_back(testing::alpha_release(home.root(), origin, version, padding));
    }
    testing::publish_alpha(origin, releases, ++catalog_serial);
  }

  Json registry() {
    const fs::path file = home.data_dir() / "registry.json";
    // A missing registry reads as an empty object, so "nothing recorded" compares equal to
    // Json::object().
    return fs::exists(file) ? Json::parse(testing::read_text(file)) : Json::object();
  }

  std::uint64_t part_file_size() {
    std::error_code ec;
    // The error_code overload leaves a missing cache folder as no entries. The size of the first
    // .part file is returned, or 0 when there is none.
    for (const auto& entry : fs::directory_iterator(home.data_dir() / "cache", ec)) {
      if (entry.path().extension() == ".part") return fs::file_size(entry.path());
    }
    return 0;
  }
};

TEST_F(CommandLine, InstallsWithABarUpdatesAllGoesBackAndUninstalls) {
  publish({"1.0.0"}, 2'000'000);
  // The package path gets a script entry (trickle_ms 1, times 1), so the terminal run is caught
  // mid-download.
  server->script(
      Json::array({{{"path", "/packages/alpha-1.0.0.dmg"}, {"trickle_ms", 1}, {"times", 1}}}));
  Result installed = cli({"install", "alpha"}, Mode::terminal);
  EXPECT_EQ(installed.status, 0) << installed.out;
  // Redrawn in place, with phase, percent, bytes, rate and time left, in colour.
  EXPECT_NE(installed.out.find("\r\033[K"), std::string::npos);
  EXPECT_NE(installed.out.find("Downloading"), std::string::npos);
  // The total is near 2 MB because of the 2,000,000-byte padding. The bar is followed by percent,
  // bytes, rate and seconds left.
  EXPECT_TRUE(std::regex_search(
      installed.out, std::regex(R"(\] \d+%  [\d.]+ [kM]B / 2\.\d MB  [\d.]+ [kM]B/s  \d+ s left)")))
      << installed.out;
  // ESC[36m is the ANSI cyan colour code.
  EXPECT_NE(installed.out.find("\033[36m"), std::string::npos);
  EXPECT_NE(installed.out.find("alpha 1.0.0 installed."), std::string::npos);
  EXPECT_EQ(registry()["alpha"]["version"], "1.0.0");
  EXPECT_TRUE(fs::exists(install_dir / "Alpha.app" / "Contents" / "MacOS" / "alpha"));

  // Not a terminal: plain lines, no control characters.
  publish({"1.0.0", "1.1.0"});
  Result updated = cli({"update", "--all"});
  EXPECT_EQ(updated.status, 0) << updated.err;
  // In pipe mode the plain form is printed, so a finished download shows as "Downloading 100%".
  EXPECT_NE(updated.out.find("alpha: Downloading 100%"), std::string::npos) << updated.out;
  EXPECT_NE(updated.out.find("alpha 1.1.0 installed."), std::string::npos);
  EXPECT_EQ(updated.out.find('\033'), std::string::npos);
  EXPECT_EQ(registry()["alpha"]["version"], "1.1.0");
  // A second update with nothing newer prints exactly this one line.
  EXPECT_EQ(cli({"update", "--all"}).out, "Everything is up to date.\n");

  // Held: update --all passes it by; going back needs no held product and no download.
  EXPECT_EQ(cli({"hold", "alpha"}).status, 0);
  publish({"1.0.0", "1.1.0", "1.2.0"});
  Result skipped = cli({"update", "--all"});
  EXPECT_EQ(skipped.status, 0);
  EXPECT_NE(skipped.out.find("Held, not updated: alpha"), std::string::npos) << skipped.out;
  EXPECT_EQ(registry()["alpha"]["version"], "1.1.0");
  Result listed = cli({"list"});
  // The list columns are id, name, installed, available and status. The status reports the held
  // flag and the previous version that was kept.
  EXPECT_NE(
      listed.out.find("alpha  Alpha  1.1.0      1.2.0      update available, held, kept 1.0.0"),
      std::string::npos)
      << listed.out;

  // Rollback uses the kept 1.0.0 even while alpha is held. The Info.plist must match 1.0.0 byte
  // for byte.
  Result back = cli({"rollback", "alpha"});
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_NE(back.out.find("alpha is back at version 1.0.0.\n"), std::string::npos) << back.out;
  EXPECT_EQ(testing::read_text(install_dir / "Alpha.app" / "Contents" / "Info.plist"),
            testing::alpha_plist("1.0.0"));

  Result removed = cli({"uninstall", "alpha"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_FALSE(fs::exists(install_dir / "Alpha.app"));
  // Uninstalling the only product leaves an empty registry.
  EXPECT_EQ(registry(), Json::object());
}

TEST_F(CommandLine, JsonPrintsTheEventsAsLinesThenTheResult) {
  publish({"1.0.0"});
  Result installed = cli({"--json", "install", "alpha"});
  ASSERT_EQ(installed.status, 0) << installed.err;
  std::vector<Json> lines;
  std::istringstream in(installed.out);
  // Every output line must parse as JSON. The last line is the result and the rest are progress
  // events.
  for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.back(), "1.0.0");
  std::vector<std::string> phases;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_EQ(lines[i]["event"], "install-progress");
    const std::string phase = lines[i]["payload"]["phase"];
    // Repeats of the same phase are collapsed, so only the order of phases is compared, not how
    // many events each produced.
    if (phases.empty() || phases.back() != phase) phases.push_back(phase);
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"resolving", "downloading", "verifying", "installing",
                                              "done"}));

  Result info = cli({"info", "alpha"});
  EXPECT_EQ(info.status, 0);
  EXPECT_NE(info.out.find("Installed:  1.0.0 (stable)"), std::string::npos) << info.out;

  // `list`: one JSON value.
  Result listed = cli({"--json", "list"});
  ASSERT_EQ(listed.status, 0);
  const Json value = Json::parse(listed.out);
  ASSERT_EQ(value["products"].size(), 1u);
  EXPECT_EQ(value["products"][0]["installed"], "1.0.0");
  EXPECT_EQ(value["products"][0]["available"], "1.0.0");
  EXPECT_EQ(value["products"][0]["update"], false);
  EXPECT_EQ(value["online"], true);

  // A failure is a JSON value too, with its status.
  Result unknown = cli({"--json", "install", "nope"});
  EXPECT_EQ(unknown.status, 1);
  // Searching back from the last "error" key to the brace before it skips any event lines printed
  // earlier and parses only the final error object.
  EXPECT_EQ(Json::parse(unknown.out.substr(
                unknown.out.rfind('{', unknown.out.rfind("\"error\""))))["error"]["message"],
            "Unknown product.");
}

TEST_F(CommandLine, ExitStatuses) {
  publish({"1.0.0"});
  // Offline: no origin and no stored catalog.
  home.set_env("KAVELO_CATALOG", "http://127.0.0.1:1");
  EXPECT_EQ(cli({"install", "alpha"}).status, 4);
  Result listed = cli({"list"});
  EXPECT_EQ(listed.status, 4);
  EXPECT_NE(listed.err.find("The update server is unreachable."), std::string::npos);

  // Points the CLI back at the live server for the remaining cases.
  home.set_env("KAVELO_CATALOG", server->url());

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // a part of the error text
  };
  // Usage mistakes exit 2 and command failures exit 1. An empty err matches any stderr, because
  // find("") returns 0.
  const std::vector<Case> cases = {
      {{"--help"}, 0, ""},
      {{"install", "--help"}, 0, ""},
      {{"bogus"}, 2, "Unknown command: bogus"},
      {{}, 2, "No command given"},
      {{"install"}, 2, "Missing arguments"},
      {{"install", "alpha", "--fast"}, 2, "Unknown option: --fast"},
      {{"install", "alpha", "--version"}, 2, "Option --version needs a value"},
      {{"update", "alpha", "--all"}, 2, "not both"},
      {{"sign-in", "me@example.com", "--password", "secret"}, 2, "never taken as an argument"},
      {{"sign-in", "me@example.com"}, 2, "use --password-stdin"},
      {{"install", "nope"}, 1, "Unknown product."},
      {{"install", "alpha", "--version", "9.9.9"}, 1, "Version 9.9.9 is not available"},
      {{"rollback", "alpha"}, 1, ""},
      {{"settings", "set", "auto_update", "maybe"}, 1, "auto_update takes true or false."},
      {{"settings", "set", "colour", "blue"}, 1, "Unknown setting: colour"},
  };
  // SCOPED_TRACE tags each failure with the words of its case.
  for (const Case& c : cases) {
    Result result = cli(c.args);
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    EXPECT_EQ(result.status, c.status) << result.out << result.err;
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
  }
  // The help text lists the exit statuses, including 130 for a cancel.
  EXPECT_NE(cli({"--help"}).out.find("130  cancelled"), std::string::npos);
  // Nothing was written by the refusals.
  EXPECT_EQ(registry(), Json::object());
  // The rejected "maybe" left auto_update at its stored value, printed as no.
  EXPECT_EQ(cli({"settings", "auto_update"}).out, "no\n");

  // The settings' language speaks Czech.
  EXPECT_EQ(cli({"settings", "set", "language", "cs"}).status, 0);
  // Switching the language setting also changes the usage errors.
  EXPECT_NE(cli({"bogus"}).err.find("Neznámý příkaz: bogus"), std::string::npos);
}

TEST_F(CommandLine, CtrlCCancelsAnInstallAndTheNextRunResumesIt) {
  // 3,000,000 bytes of padding keep the download running when Ctrl-C arrives.
  publish({"1.0.0"}, 3'000'000);
  server->script(
      Json::array({{{"path", "/packages/alpha-1.0.0.dmg"}, {"trickle_ms", 1}, {"times", 1}}}));
  testing::CliProcess process({KAVELO_CLI_PATH, "install", "alpha"}, Mode::terminal);
  // A "% " in the output means the bar is drawing a percent, so the download is under way.
  ASSERT_TRUE(process.read_until(
      [](const std::string& out) { return out.find("% ") != std::string::npos; }, run_limit))
      << process.out();
  // 0x03 typed into the terminal is Ctrl-C, and the CLI must exit with 130.
  process.type("\x03");
  EXPECT_EQ(process.finish(run_limit), 130) << process.out();
  EXPECT_NE(process.out().find("Cancelled"), std::string::npos) << process.out();
  EXPECT_EQ(registry(), Json::object());
  // The partial download stays in the cache as a .part file, shorter than its padding alone.
  const std::uint64_t kept = part_file_size();
  ASSERT_GT(kept, 0u);
  ASSERT_LT(kept, 3'000'000u) << "the download was not cut short";

  Result resumed = cli({"install", "alpha"});
  EXPECT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_EQ(registry()["alpha"]["version"], "1.0.0");
  Json last;
  // The last request for the package is the resumed one. Its Range starts at the kept length, so
  // no byte is fetched twice.
  for (const Json& r : server->requests()) {
    if (r["path"] == "/packages/alpha-1.0.0.dmg") last = r;
  }
  EXPECT_EQ(last["headers"]["range"], "bytes=" + std::to_string(kept) + "-");
}

TEST_F(CommandLine, VerifyListsDamageAndRepairMendsIt) {
  publish({"1.0.0"});
  ASSERT_EQ(cli({"install", "alpha"}).status, 0);
  Result intact = cli({"verify", "alpha"});
  EXPECT_EQ(intact.status, 0) << intact.err;
  EXPECT_EQ(intact.out, "All files of alpha are intact.\n");

  const fs::path contents = install_dir / "Alpha.app" / "Contents";
  // This makes one change of each kind: a changed Info.plist, a missing padding file and an
  // unexpected new file.
  testing::write_text(contents / "Info.plist", testing::alpha_plist("9.9.9"));
  fs::remove(contents / "Resources" / "padding");
  testing::write_text(contents / "MacOS" / "dropped", "");
  Result damaged = cli({"verify", "alpha"});
  EXPECT_EQ(damaged.status, 1);
  // The report lists Missing, then Changed, then Unexpected, and ends with the repair command.
  EXPECT_EQ(damaged.out,
            "Missing:\n  Alpha.app/Contents/Resources/padding\n"
            "Changed:\n  Alpha.app/Contents/Info.plist\n"
            "Unexpected:\n  Alpha.app/Contents/MacOS/dropped\n"
            "To repair it: kavelo-cli repair alpha\n");
  EXPECT_NE(damaged.err.find("Some files of alpha differ from the release."), std::string::npos);
  Result json = cli({"--json", "verify", "alpha"});
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(Json::parse(json.out)["changed"], Json::array({"Alpha.app/Contents/Info.plist"}));

  // After repair, verify finds nothing to report.
  ASSERT_EQ(cli({"repair", "alpha"}).status, 0);
  EXPECT_EQ(cli({"verify", "alpha"}).status, 0);
  // Not installed: the command's own answer.
  EXPECT_EQ(cli({"verify", "beta"}).status, 1);
}

TEST_F(CommandLine, AnExpiredCatalogIsUsedWithAWarning) {
  // The last argument becomes the catalog's expires_at. The CLI treats that as expired and warns,
  // but still lists and installs from it.
  testing::publish_alpha(origin,
                         Json::array({testing::alpha_release(home.root(), origin, "1.0.0")}),
                         ++catalog_serial, "2026-01-15T00:00:00Z");
  Result listed = cli({"list"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.err,
            "Warning: the catalog has not been renewed since 2026-01-15; new versions may be "
            "missing.\n");
  // A dash in the installed column means not installed.
  EXPECT_NE(listed.out.find("alpha  Alpha  -          1.0.0"), std::string::npos) << listed.out;
  const Json value = Json::parse(cli({"--json", "list"}).out);
  EXPECT_EQ(value["stale"], true);
  EXPECT_EQ(value["expires_at"], "2026-01-15T00:00:00Z");
  // Still used: installs work from it.
  EXPECT_EQ(cli({"install", "alpha"}).status, 0);
}

TEST_F(CommandLine, ASecondProcessInstallingTheSameProductIsBusy) {
  publish({"1.0.0"}, 3'000'000);
  server->script(
      Json::array({{{"path", "/packages/alpha-1.0.0.dmg"}, {"trickle_ms", 1}, {"times", 1}}}));
  // The first install is caught while downloading, so it holds the product's mark while the second
  // and third run.
  testing::CliProcess first({KAVELO_CLI_PATH, "install", "alpha"}, Mode::pipes);
  ASSERT_TRUE(first.read_until(
      [](const std::string& out) { return out.find("Downloading") != std::string::npos; },
      run_limit));
  Result second = cli({"install", "alpha"});
  // Status 3 is busy, in both text and JSON modes.
  EXPECT_EQ(second.status, 3);
  EXPECT_EQ(second.err, "Error: This product is already being installed.\n");
  Result json = cli({"--json", "install", "alpha"});
  EXPECT_EQ(json.status, 3);
  EXPECT_EQ(Json::parse(json.out)["error"]["message"], "This product is already being installed.");
  // The refused runs did not disturb the first, which finishes and records 1.0.0.
  EXPECT_EQ(first.finish(run_limit), 0) << first.err();
  EXPECT_EQ(registry()["alpha"]["version"], "1.0.0");
}

TEST_F(CommandLine, SignsInWithAPasswordFromStandardInputAndOut) {
  // The server answers the login with a token and a user.
  server->script(
      Json::array({{{"path", "/v1/auth/login"},
                    {"method", "POST"},
                    {"json", {{"token", "tok-1"}, {"user", {{"email", "me@example.com"}}}}}}}));
  // The trailing newline read from standard input is dropped: the sent password is "s3cret".
  Result in = cli({"sign-in", "me@example.com", "--password-stdin"}, Mode::pipes, "s3cret\n");
  EXPECT_EQ(in.status, 0) << in.err;
  EXPECT_EQ(in.out, "Signed in.\n");
  Json sent;
  for (const Json& r : server->requests()) {
    if (r["path"] == "/v1/auth/login") sent = Json::parse(r["body"].get<std::string>());
  }
  EXPECT_EQ(sent["email"], "me@example.com");
  EXPECT_EQ(sent["password"], "s3cret");

  // On a terminal the password is asked for, and not shown as it is typed.
  testing::CliProcess asked({KAVELO_CLI_PATH, "sign-in", "you@example.com"}, Mode::terminal);
  ASSERT_TRUE(asked.read_until(
      [](const std::string& out) { return out.find("Password: ") != std::string::npos; },
      run_limit));
  asked.type("typed-secret\n");
  EXPECT_EQ(asked.finish(run_limit), 0) << asked.out();
  EXPECT_EQ(asked.out().find("typed-secret"), std::string::npos) << asked.out();
  EXPECT_NE(asked.out().find("Signed in."), std::string::npos) << asked.out();
  // Reset so only the second login's body is checked.
  sent = Json();
  for (const Json& r : server->requests()) {
    if (r["path"] == "/v1/auth/login") sent = Json::parse(r["body"].get<std::string>());
  }
  EXPECT_EQ(sent["password"], "typed-secret");

  Result out = cli({"sign-out"});
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out, "Signed out.\n");
}

}  // namespace
}  // namespace kavelo
