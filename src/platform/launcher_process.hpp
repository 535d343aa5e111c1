#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kavelo::platform {

// The arguments this process was started with, without the program's name.
std::vector<std::string> process_arguments();

// The launcher's install folder: the folder that holds the running program. A launcher
// update replaces this folder whole.
std::filesystem::path launcher_folder();

}  // namespace kavelo::platform
