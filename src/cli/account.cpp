/*
 * Implements the sign-in and sign-out subcommands. sign_in takes an email from the first argument
 * or a terminal prompt, then a password from standard input or a hidden prompt, and sends both to
 * "login". With "--google" it waits on "google_login" instead. Both sign-in paths report through
 * signed_in.
 */
#include <unistd.h>

#include <cstdio>

#include "cli/subcommands.hpp"
#include "cli/terminal.hpp"

namespace kavelo::cli {
namespace {

ExitStatus signed_in(Run& run, const command::Reply& reply) {
  if (!reply) return run.fail(reply.error());
  run.out.value(*reply);
  run.out.line(run.out.texts()("done.signed_in"));
  return success;
}

// Prompts go to standard error and are flushed at once, so standard output holds only results.
void prompt_note(std::string_view text) {
  std::string line = std::string(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

ExitStatus sign_in(Run& run) {
  const Texts& t = run.out.texts();
  const Invocation& in = run.invocation;
  // A password passed as an argument is refused outright.
  if (in.has("--password")) {
    run.out.error(t("usage.password_argument"));
    return usage;
  }
  if (in.has("--google")) {
    // The browser may take minutes; Ctrl-C ends the wait (and the program).
    prompt_note(t("note.browser"));
    return signed_in(run, run.client.call("google_login"));
  }

  std::string email = in.args.empty() ? std::string() : in.args[0];
  if (email.empty()) {
    // There is no email prompt without a terminal, or when standard input is reserved for the
    // password.
    if (in.has("--password-stdin") || ::isatty(STDIN_FILENO) != 1) {
      run.out.error(t("error.no_email"));
      return usage;
    }
    std::fputs(std::string(t("note.email_prompt")).c_str(), stderr);
    std::fflush(stderr);
    email = read_line_stdin().value_or("");
    if (email.empty()) return run.fail_text(std::string(t("error.no_email")), usage);
  }

  std::optional<std::string> password;
  if (in.has("--password-stdin")) {
    password = read_line_stdin();
  } else {
    password = read_password(t("note.password_prompt"));
    // When read_password gives nothing and stdin is not a terminal, it is a usage error; on a
    // terminal it falls through to "no password".
    if (!password && ::isatty(STDIN_FILENO) != 1) {
      run.out.error(t("error.no_terminal"));
      return usage;
    }
  }
  if (!password || password->empty()) return run.fail_text(std::string(t("error.no_password")));
  return signed_in(run, run.client.call("login", {{"email", email}, {"password", *password}}));
}

ExitStatus sign_out(Run& run) {
  auto reply = run.client.call("logout");
  if (!reply) return run.fail(reply.error());
  run.out.value(*reply);
  run.out.line(run.out.texts()("done.signed_out"));
  return success;
}

}  // namespace kavelo::cli
