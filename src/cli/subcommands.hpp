#pragma once

#include <span>

#include "cli/options.hpp"
#include "cli/run.hpp"

namespace kavelo::cli {

using Handler = ExitStatus (*)(Run& run);

struct Subcommand {
  CommandSpec spec;
  Handler handler;
};

// Every subcommand, in the order --help lists them.
std::span<const Subcommand> subcommands();
std::vector<CommandSpec> command_specs();
const Subcommand* find_subcommand(std::string_view name);

// The bodies, by the file that holds them.
// products.cpp
ExitStatus list(Run& run);
ExitStatus info(Run& run);
// installs.cpp
ExitStatus install(Run& run);
ExitStatus update(Run& run);
ExitStatus repair(Run& run);
ExitStatus uninstall(Run& run);
ExitStatus launch(Run& run);
ExitStatus quit(Run& run);
// versions.cpp
ExitStatus versions(Run& run);
ExitStatus rollback(Run& run);
ExitStatus hold(Run& run);
ExitStatus unhold(Run& run);
ExitStatus kept(Run& run);
ExitStatus free_kept(Run& run);
// maintenance.cpp
ExitStatus verify(Run& run);
ExitStatus cache(Run& run);
ExitStatus diagnostics(Run& run);
ExitStatus settings(Run& run);
// account.cpp
ExitStatus sign_in(Run& run);
ExitStatus sign_out(Run& run);

// Prints rows as columns separated by two spaces, the first row in bold on a terminal.
void print_table(Output& out, const std::vector<std::vector<std::string>>& rows,
                 bool header = true);

}  // namespace kavelo::cli
