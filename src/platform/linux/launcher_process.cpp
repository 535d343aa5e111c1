/*
 * Reads this process's arguments and program folder from /proc/self.
 */
#include "platform/launcher_process.hpp"

#include <fstream>
#include <iterator>

namespace kavelo::platform {

std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  // Arguments are separated and ended by NULs, so "prog\0-a\0" splits into "prog" and "-a"; the
  // program name is then dropped.
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all.substr(start, end - start));
    start = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

std::filesystem::path launcher_folder() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
}

}  // namespace kavelo::platform
