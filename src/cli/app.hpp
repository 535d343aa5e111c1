#pragma once

#include <span>
#include <string>

namespace kavelo::cli {

// The whole program: reads the arguments, assembles the core, runs one subcommand and returns
// the exit status. Work still running on the pools when it returns is not waited for.
int run_program(std::span<const std::string> words);

}  // namespace kavelo::cli
