#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace kavelo::platform::linux_desktop {

// Starts the bundle's Contents/MacOS/<CFBundleExecutable> in a session of its own, with
// standard streams on /dev/null and none of our other descriptors, and returns once it runs.
// Nothing is left to reap: a detached waiter collects its exit status.
tl::expected<void, std::string> start_bundle(const std::filesystem::path& bundle);

// Every process's command line, arguments joined with spaces (as `ps -axo command=` shows
// them). Processes without one (kernel threads) and processes that ended meanwhile are left out.
std::vector<std::string> process_command_lines();

// Sends SIGTERM to every process whose command line starts with `prefix`.
void terminate_processes_starting_with(const std::string& prefix);

}  // namespace kavelo::platform::linux_desktop
