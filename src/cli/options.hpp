#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace kavelo::cli {

// One option a subcommand accepts: a switch, or an option that takes a value.
struct OptionSpec {
  std::string_view name;  // with its dashes: "--version"
  bool takes_value = false;
};

// What a subcommand accepts: how many plain arguments, and which options.
struct CommandSpec {
  std::string_view name;
  std::size_t min_args = 0;
  std::size_t max_args = 0;  // SIZE_MAX: any number
  std::vector<OptionSpec> options;
};

// The command line read.
struct Invocation {
  bool json = false;
  bool help = false;
  bool program_version = false;  // --version before any command
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string, std::less<>> options;  // switches map to ""

  bool has(std::string_view option) const { return options.contains(option); }
  std::optional<std::string> value(std::string_view option) const;
};

// A usage error: the key of its text and the values for its placeholders.
struct UsageError {
  std::string key;
  std::vector<std::string> values;
};

// Reads the arguments after the program name. --json and --help may stand anywhere; "--" ends
// the options; "--name=value" and "--name value" are the same.
tl::expected<Invocation, UsageError> parse(std::span<const std::string> words,
                                           std::span<const CommandSpec> commands);

}  // namespace kavelo::cli
