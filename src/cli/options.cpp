/*
 * Reads the words after the program name in one pass. The first plain word picks the command spec;
 * later plain words become arguments, and options are checked against that spec. Global switches
 * are taken anywhere, but --version counts as the program's own only before a command. The
 * argument counts are checked only after the whole line is read.
 */
#include "cli/options.hpp"

#include <algorithm>

namespace kavelo::cli {

std::optional<std::string> Invocation::value(std::string_view option) const {
  auto it = options.find(option);
  if (it == options.end()) return std::nullopt;
  return it->second;
}

tl::expected<Invocation, UsageError> parse(std::span<const std::string> words,
                                           std::span<const CommandSpec> commands) {
  using Refusal = tl::unexpected<UsageError>;
  Invocation out;
  const CommandSpec* spec = nullptr;
  bool options_ended = false;

  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // A lone "-" is a plain word, as is anything after "--".
    const bool option = !options_ended && word.size() > 1 && word[0] == '-';
    if (option && word == "--") {
      options_ended = true;
      continue;
    }
    if (option && word == "--json") {
      out.json = true;
      continue;
    }
    if (option && (word == "--help" || word == "-h")) {
      out.help = true;
      continue;
    }
    if (option && spec == nullptr && word == "--version") {
      out.program_version = true;
      continue;
    }
    if (option) {
      // The command name for the error text, or empty when the option comes before any command.
      const std::string where = spec ? std::string(spec->name) : std::string();
      const auto equals = word.find('=');
      const std::string name = word.substr(0, equals);
      const OptionSpec* known = nullptr;
      if (spec != nullptr) {
        for (const OptionSpec& candidate : spec->options) {
          if (candidate.name == name) known = &candidate;
        }
      }
      // Before a command no spec exists, so any other option is unknown there.
      if (known == nullptr) return Refusal(UsageError{"usage.unknown_option", {name, where}});
      if (!known->takes_value) {
        if (equals != std::string::npos) {
          // A switch given a value, like "--all=x", is refused with the whole word shown.
          return Refusal(UsageError{"usage.unknown_option", {word, where}});
        }
        out.options[name] = "";
      } else if (equals != std::string::npos) {
        out.options[name] = word.substr(equals + 1);
      } else if (i + 1 < words.size()) {
        // Takes the next word as the value even when it begins with a dash; for example,
        // "--version --json" sets version to "--json".
        out.options[name] = words[++i];
      } else {
        // Value option at the very end with nothing after it.
        return Refusal(UsageError{"usage.needs_value", {name}});
      }
      continue;
    }
    if (spec == nullptr) {
      auto found = std::find_if(commands.begin(), commands.end(),
                                [&](const CommandSpec& c) { return c.name == word; });
      if (found == commands.end()) return Refusal(UsageError{"usage.unknown_command", {word}});
      spec = &*found;
      out.command = word;
      continue;
    }
    out.args.push_back(word);
  }

  // Help and the version need nothing else; a command's help is asked with its name.
  if (out.help || out.program_version) return out;
  if (spec == nullptr) return Refusal(UsageError{"usage.no_command", {}});
  // For example, a spec with min 1 and max 1 refuses "install" alone as missing and "install a b"
  // as too many.
  if (out.args.size() < spec->min_args) {
    return Refusal(UsageError{"usage.missing", {out.command}});
  }
  if (out.args.size() > spec->max_args) {
    return Refusal(UsageError{"usage.too_many", {out.command}});
  }
  return out;
}

}  // namespace kavelo::cli
