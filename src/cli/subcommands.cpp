/*
 * Holds the fixed table of subcommands, each pairing a parsing spec with its handler, and looks
 * them up by name. The table's order is the order subcommands() and command_specs() return.
 * print_table lays out rows as left-aligned columns, measured in characters rather than bytes, so
 * Czech labels line up.
 */
#include "cli/subcommands.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "cli/terminal.hpp"

namespace kavelo::cli {
namespace {

// Stands for an unbounded argument count, as used for update's list of product ids.
constexpr std::size_t any = SIZE_MAX;

// Built once, as a function-local static. Each spec gives the name, the least and most positional
// arguments, and options flagged by whether they take a value (for example install's "--version
// V"). The help entry has a null handler, so callers of find_subcommand must not call its handler.
const std::array<Subcommand, 21>& table() {
  static const std::array<Subcommand, 21> commands = {{
      {{"list", 0, 0, {}}, list},
      {{"info", 1, 1, {}}, info},
      {{"install", 1, 1, {{"--version", true}}}, install},
      {{"update", 0, any, {{"--all", false}}}, update},
      {{"repair", 1, 1, {}}, repair},
      {{"uninstall", 1, 1, {{"--delete-data", false}}}, uninstall},
      {{"launch", 1, 1, {}}, launch},
      {{"quit", 1, 1, {}}, quit},
      {{"versions", 1, 1, {}}, versions},
      {{"rollback", 1, 1, {}}, rollback},
      {{"hold", 1, 1, {}}, hold},
      {{"unhold", 1, 1, {}}, unhold},
      {{"kept", 0, 0, {}}, kept},
      {{"free-kept", 0, 0, {}}, free_kept},
      {{"verify", 1, 1, {}}, verify},
      {{"cache", 0, 1, {}}, cache},
      {{"diagnostics", 0, 0, {}}, diagnostics},
      {{"settings", 0, 3, {}}, settings},
      // "--password" is known only to be refused with a text that says why.
      {{"sign-in", 0, 1, {{"--password-stdin", false}, {"--google", false}, {"--password", true}}},
       sign_in},
      {{"sign-out", 0, 0, {}}, sign_out},
      {{"help", 0, 1, {}}, nullptr},
  }};
  return commands;
}

// Columns a text takes: one per UTF-8 character.
std::size_t columns(std::string_view text) {
  // Counts bytes that are not UTF-8 continuation bytes (10xxxxxx), so "Název" counts 5 rather than
  // its 6 bytes. Every character counts as one column, whatever its display width.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

}  // namespace

std::span<const Subcommand> subcommands() {
  return table();
}

std::vector<CommandSpec> command_specs() {
  std::vector<CommandSpec> specs;
  for (const Subcommand& command : table()) specs.push_back(command.spec);
  return specs;
}

const Subcommand* find_subcommand(std::string_view name) {
  for (const Subcommand& command : table()) {
    if (command.spec.name == name) return &command;
  }
  return nullptr;
}

// Each column's width is its widest cell across all rows. Rows may differ in length, and widths
// grows to the longest row.
void print_table(Output& out, const std::vector<std::vector<std::string>>& rows, bool header) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], columns(row[i]));
  }
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::string line;
    for (std::size_t i = 0; i < rows[r].size(); ++i) {
      std::string cell = rows[r][i];
      // Every cell except the row's last is padded to its column's width plus two spaces. For
      // example, "ID" in a column 4 wide gets 4 spaces.
      if (i + 1 < rows[r].size()) cell += std::string(widths[i] - columns(cell) + 2, ' ');
      line += cell;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    // The header row is bold only when the output has colour.
    out.line(header && r == 0 ? paint(out.colour(), Colour::bold, line) : line);
  }
}

}  // namespace kavelo::cli
