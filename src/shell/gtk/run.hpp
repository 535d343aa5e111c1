#pragma once

namespace kavelo::shell {

// Assembles the launcher on GTK and runs its event loop until it quits; returns the exit code.
int run(int argc, char** argv);

}  // namespace kavelo::shell
