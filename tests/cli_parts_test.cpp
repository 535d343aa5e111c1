/*
 * Unit tests for the command-line client's parts, run in-process with no child program. They cover
 * parsing words against the command table, mapping error JSON to exit statuses, formatting sizes
 * and durations, the download progress tracker and how it renders, and whether every localised
 * text exists. The tracker is fed explicit time points rather than the real clock, so its percent,
 * rate and time left come out exact.
 */
#include <gtest/gtest.h>

#include "cli/exit_status.hpp"
#include "cli/options.hpp"
#include "cli/progress.hpp"
#include "cli/subcommands.hpp"
#include "cli/texts.hpp"

namespace kavelo::cli {
namespace {

using namespace std::chrono_literals;

// Pairs parse with the table from command_specs, so each case only has to give the words.
tl::expected<Invocation, UsageError> parse_words(std::vector<std::string> words) {
  const auto specs = command_specs();
  return parse(words, specs);
}

TEST(CliOptions, ReadsCommandsArgumentsAndOptions) {
  auto in = parse_words({"install", "alpha", "--version", "1.2", "--json"});
  ASSERT_TRUE(in);
  EXPECT_TRUE(in->json);
  EXPECT_EQ(in->command, "install");
  EXPECT_EQ(in->args, std::vector<std::string>{"alpha"});
  EXPECT_EQ(in->value("--version"), "1.2");

  in = parse_words({"--json", "install", "--version=2.0", "alpha"});
  ASSERT_TRUE(in);
  EXPECT_EQ(in->value("--version"), "2.0");

  // "--" lets an id that starts with a dash through.
  in = parse_words({"info", "--", "-odd"});
  ASSERT_TRUE(in);
  EXPECT_EQ(in->args, std::vector<std::string>{"-odd"});

  in = parse_words({"--version"});
  ASSERT_TRUE(in);
  EXPECT_TRUE(in->program_version);

  // Help needs no arguments of the command.
  in = parse_words({"install", "--help"});
  ASSERT_TRUE(in);
  EXPECT_TRUE(in->help);
}

TEST(CliOptions, UsageErrors) {
  struct Case {
    std::vector<std::string> words;
    std::string key;
  };
  // Each case pairs the words with the expected error key. The loop also checks that the key has a
  // text, so a new usage error needs its message too.
  const std::vector<Case> cases = {
      {{}, "usage.no_command"},
      {{"instal"}, "usage.unknown_command"},
      {{"install"}, "usage.missing"},
      {{"info", "a", "b"}, "usage.too_many"},
      {{"list", "--all"}, "usage.unknown_option"},
      {{"update", "--all=yes"}, "usage.unknown_option"},
      {{"install", "alpha", "--version"}, "usage.needs_value"},
      // Before a command, --version is the program's; an option of a command is unknown there.
      {{"--all", "update"}, "usage.unknown_option"},
  };
  // ASSERT_FALSE stops at the first case that parses, before error() is read on a success.
  for (const Case& c : cases) {
    auto in = parse_words(c.words);
    ASSERT_FALSE(in) << c.key;
    EXPECT_EQ(in.error().key, c.key);
    EXPECT_TRUE(has_text(c.key)) << c.key;
  }
}

TEST(CliExitStatus, FailuresMapToTheirStatus) {
  // Both local messages map to busy, so status_of must recognise each wording from the error's
  // JSON.
  EXPECT_EQ(status_of(ApiError::local("This product is already being installed.").to_json()), busy);
  EXPECT_EQ(status_of(ApiError::local("An installation is running.").to_json()), busy);
  EXPECT_EQ(status_of(ApiError{0, "offline", "Server is unreachable."}.to_json()), offline);
  EXPECT_EQ(status_of(ApiError::local("cancelled").to_json()), cancelled);
  EXPECT_EQ(status_of(ApiError::local("Unknown product.").to_json()), failure);
  // A bare string with no error object falls back to the generic failure status.
  EXPECT_EQ(status_of(Json("Command x not found")), failure);
}

TEST(CliProgress, SizesAndTimes) {
  EXPECT_EQ(format_bytes(999, Language::en), "999 B");
  // Units are decimal: 27,049,000 bytes is 27.049 MB, which shows as "27.0 MB" and in Czech with a
  // decimal comma.
  EXPECT_EQ(format_bytes(27'049'000, Language::en), "27.0 MB");
  EXPECT_EQ(format_bytes(27'049'000, Language::cs), "27,0 MB");
  EXPECT_EQ(format_bytes(512'000'000, Language::en), "512 MB");
  EXPECT_EQ(format_bytes(1'500'000'000, Language::en), "1.5 GB");
  EXPECT_EQ(format_duration(7), "7 s");
  // Seconds are zero-padded once minutes appear (125 s gives 2 min 05 s). In 3720 s the seconds
  // are dropped, giving 1 h 02 min.
  EXPECT_EQ(format_duration(125), "2 min 05 s");
  EXPECT_EQ(format_duration(3720), "1 h 02 min");
}

TEST(CliProgress, RateAndTimeLeftFollowTheDownload) {
  Progress p;
  // A default time point serves as t0, so each event's time is a known offset from it.
  const auto t0 = Progress::Clock::time_point{};
  auto event = [](std::string phase, std::uint64_t received, std::uint64_t total) {
    return Json{{"product_id", "alpha"},
                {"phase", phase},
                {"received", received},
                {"total", total},
                {"message", ""}};
  };
  // update returns true when the phase changes and false for another event in the same phase. With
  // a total of 0, no percent can be given.
  EXPECT_TRUE(p.update(event("resolving", 0, 0), t0));
  EXPECT_FALSE(p.percent());
  // A resumed download starts at its part file's length: that is not speed.
  EXPECT_TRUE(p.update(event("downloading", 4'000'000, 10'000'000), t0));
  EXPECT_FALSE(p.rate());
  EXPECT_FALSE(p.update(event("downloading", 5'000'000, 10'000'000), t0 + 1s));
  EXPECT_EQ(p.percent(), 50);
  EXPECT_DOUBLE_EQ(*p.rate(), 1'000'000.0);
  EXPECT_EQ(p.seconds_left(), 5u);

  // The meter takes the room the texts leave, and none on a narrow terminal.
  EXPECT_EQ(p.bar(Texts(Language::en), 100, false),
            "alpha  Downloading  [#################..................] 50%  5.0 MB / 10.0 MB  "
            "1.0 MB/s  5 s left");
  EXPECT_EQ(p.bar(Texts(Language::en), 60, false),
            "alpha  Downloading 50%  5.0 MB / 10.0 MB  1.0 MB/s  5 s left");
  // The plain form has no rate or time left, only the phase, percent and bytes.
  EXPECT_EQ(p.plain(Texts(Language::cs)), "alpha: Stahuji 50% (5,0 MB / 10,0 MB)");

  // Installing carries no byte counts, so only the id and phase are drawn.
  EXPECT_TRUE(p.update(event("installing", 0, 0), t0 + 6s));
  EXPECT_EQ(p.bar(Texts(Language::en), 100, false), "alpha  Installing");
  EXPECT_TRUE(p.update(event("done", 0, 0), t0 + 7s));
  EXPECT_TRUE(p.finished());
}

// Only subcommands with a handler need help text. Every progress phase needs a text in both
// languages.
TEST(CliTexts, EveryHelpAndProgressTextHasBothLanguages) {
  for (const Subcommand& command : subcommands()) {
    if (command.handler == nullptr) continue;
    EXPECT_TRUE(has_text("help." + std::string(command.spec.name))) << command.spec.name;
  }
  for (const char* phase :
       {"resolving", "downloading", "verifying", "installing", "done", "cancelled", "error"}) {
    EXPECT_TRUE(has_text(std::string("phase.") + phase)) << phase;
  }
}

}  // namespace
}  // namespace kavelo::cli
