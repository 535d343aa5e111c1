#include "cli/app.hpp"

#include <cstdio>
#include <filesystem>
#include <thread>

#include "cli/cli_shell.hpp"
#include "cli/client.hpp"
#include "cli/interrupt.hpp"
#include "cli/json_read.hpp"
#include "cli/subcommands.hpp"
#include "cli/terminal.hpp"
#include "common/identity.hpp"
#include "host/launcher.hpp"
#include "platform/fake/services.hpp"
#include "platform/launcher_process.hpp"

namespace kavelo::cli {
namespace {

// Help goes to standard output when asked for, to standard error with a usage error.
void print_help(const Texts& texts, std::string_view command) {
  const std::string key = command.empty() ? "help.program" : "help." + std::string(command);
  const std::string_view text = texts(key);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

ExitStatus run_invocation(const tl::expected<Invocation, UsageError>& parsed, Run& run) {
  const Texts& texts = run.out.texts();
  if (!parsed) {
    const std::string filled = texts.format(parsed.error().key, parsed.error().values);
    run.out.error(filled);
    return usage;
  }
  const Invocation& in = *parsed;
  if (in.program_version && in.command.empty()) {
    std::printf("kavelo-cli %s\n", std::string(identity::version).c_str());
    return success;
  }
  if (in.command == "help") {
    const std::string topic = in.args.empty() ? std::string() : in.args[0];
    if (!topic.empty() && find_subcommand(topic) == nullptr) {
      run.out.error(texts.format("usage.unknown_command", {topic}));
      return usage;
    }
    print_help(texts, topic);
    return success;
  }
  if (in.help) {
    print_help(texts, in.command);
    return success;
  }
  return find_subcommand(in.command)->handler(run);
}

}  // namespace

int run_program(std::span<const std::string> words) {
  const auto specs = command_specs();
  const auto parsed = parse(words, specs);
  const bool json = parsed && parsed->json;

  CliShell shell;
  // The launcher keeps notifications for the window; the command line prints instead.
  static platform::fake::FakeNotifier notifier;
  static host::Launcher launcher(shell, notifier, platform::launcher_folder() / "kavelo");
  static Output out(Terminal::of_stdout(), json);
  static Client client(shell, launcher.dispatcher);
  static InstallWatch installs;
  shell.set_sink([](std::string_view event, const Json& payload) { out.event(event, payload); });

  // First Ctrl-C: cancel the install under way, as the interface's cancel does, and let it end
  // as cancelled. With no install (or at the second), end at once.
  watch_interrupts([] {
    if (auto product = installs.take_for_cancel()) {
      out.warning(out.texts()("note.cancelling"));
      client.send("cancel_install", {{"productId", *product}});
      return;
    }
    restore_terminal();
    out.settle();
    std::fflush(stdout);
    std::_Exit(cancelled);
  });

  static const Invocation empty;
  std::thread([&parsed, &shell] {
    // The settings' language chooses the texts; a launcher without settings speaks its default.
    if (auto settings = client.call("get_settings"); settings && settings->is_object()) {
      out.set_texts(Texts::for_setting(text_of(*settings, "language")));
    }
    Run run{client, out, parsed ? *parsed : empty, installs};
    const ExitStatus status = run_invocation(parsed, run);
    shell.exit(status);
  }).detach();

  const int code = shell.run();
  std::fflush(stdout);
  std::fflush(stderr);
  return code;
}

}  // namespace kavelo::cli
