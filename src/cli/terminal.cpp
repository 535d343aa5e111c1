/*
 * Handles standard output and input on a terminal: it decides whether stdout can show colour,
 * reads the terminal's width, wraps text in ANSI colour codes, and reads lines, including a
 * password with echo off. read_password keeps the settings it changed in a shared slot under a
 * mutex. Whichever of read_password and restore_terminal (also called on interruption) runs first
 * restores those settings and empties the slot, so the restore happens at most once.
 */
#include "cli/terminal.hpp"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>

namespace kavelo::cli {
namespace {

// Guards saved, because restore_terminal may run on another thread while read_password waits for
// input.
std::mutex saved_mutex;
// Filled only while read_password has echo off, and empty otherwise.
std::optional<termios> saved;  // the settings before echo was turned off

}  // namespace

// Colour needs all three conditions: a terminal, NO_COLOR unset or empty, and TERM set to
// something other than "dumb". A missing TERM counts as dumb.
Terminal Terminal::of_stdout() {
  Terminal out;
  out.tty = ::isatty(STDOUT_FILENO) == 1;
  const char* no_colour = std::getenv("NO_COLOR");
  const char* term = std::getenv("TERM");
  const bool asked_not = no_colour != nullptr && *no_colour != '\0';
  const bool dumb = term == nullptr || std::string_view(term) == "dumb";
  out.colour = out.tty && !asked_not && !dumb;
  return out;
}

int Terminal::width() {
  winsize size{};
  // Falls back to 80 when the ioctl fails, as when output is not a terminal, or when it reports
  // zero columns.
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

std::string paint(bool on, Colour colour, std::string_view text) {
  // Adds nothing when colour is off or none, so painted and plain text have the same width.
  if (!on || colour == Colour::none) return std::string(text);
  const char* code = "";
  switch (colour) {
    case Colour::red:
      code = "31";
      break;
    case Colour::green:
      code = "32";
      break;
    case Colour::yellow:
      code = "33";
      break;
    case Colour::cyan:
      code = "36";
      break;
    case Colour::bold:
      code = "1";
      break;
    case Colour::none:
      break;
  }
  // Wraps the text between the colour's code and the reset code.
  return "\033[" + std::string(code) + "m" + std::string(text) + "\033[0m";
}

std::optional<std::string> read_line_stdin() {
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  // Drops a trailing carriage return so that CRLF input gives the same line as LF.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::optional<std::string> read_password(std::string_view prompt) {
  // Without a terminal on standard input there is no echo to turn off, so the caller gets nullopt.
  if (::isatty(STDIN_FILENO) != 1) return std::nullopt;
  termios before{};
  if (::tcgetattr(STDIN_FILENO, &before) != 0) return std::nullopt;
  termios quiet = before;
  // Turning ECHO off hides the typed characters, while ECHONL still echoes the final newline so
  // the next output starts on its own line.
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;
  {
    std::lock_guard lock(saved_mutex);
    // The settings are saved before echo goes off, so an interruption arriving just after the
    // tcsetattr call still finds them to restore.
    saved = before;
  }
  // Echo goes off before the prompt shows, and without discarding input: what is typed as soon
  // as the prompt appears is neither shown nor lost.
  ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  std::fwrite(prompt.data(), 1, prompt.size(), stderr);
  std::fflush(stderr);
  auto line = read_line_stdin();
  // Restores and then empties the slot, so a later restore_terminal from an interrupt does
  // nothing.
  restore_terminal();
  return line;
}

void restore_terminal() {
  std::lock_guard lock(saved_mutex);
  if (!saved) return;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &*saved);
  saved.reset();
}

}  // namespace kavelo::cli
