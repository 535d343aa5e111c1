#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kavelo::cli {

// What the standard output can show.
struct Terminal {
  bool tty = false;     // output goes to a terminal: redraw in place
  bool colour = false;  // a terminal that has colours, and NO_COLOR is unset or empty

  static Terminal of_stdout();
  // Columns of the terminal, 80 when it does not say.
  static int width();
};

// ANSI colours, applied only when `on`.
enum class Colour { none, red, green, yellow, cyan, bold };
std::string paint(bool on, Colour colour, std::string_view text);

// Reads one line from the terminal with echo off, the prompt written to standard error; nullopt
// when standard input is not a terminal. Echo comes back also when the program is interrupted
// meanwhile (restore_terminal).
std::optional<std::string> read_password(std::string_view prompt);
// Reads one line from standard input, without its line end; nullopt at once at the end.
std::optional<std::string> read_line_stdin();
// Brings back the terminal's settings read_password changed, if it has not done so itself.
void restore_terminal();

}  // namespace kavelo::cli
