/*
 * Creates a unique folder under the system temp directory and points HOME and the XDG data and
 * config variables into it. Each variable's value from before its first change is kept. The
 * destructor restores or unsets those variables, then removes the whole tree.
 */
#include "support/temp_home.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/tree_removal.hpp"

namespace kavelo::testing {

TempHome::TempHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kavelo-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, so `pattern` then holds the created folder's path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  set_env("HOME", root_.string());
  set_env("XDG_DATA_HOME", (root_ / "share").string());
  set_env("XDG_CONFIG_HOME", config_dir().string());
}

TempHome::~TempHome() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  // Read-only folders a test left (bundles keep their modes) go as well.
  (void)files::remove_tree(root_);
}

void TempHome::set_env(const std::string& name, const std::optional<std::string>& value) {
  // Only the first change of a name is saved, so setting it again still restores the value from
  // before the test.
  if (!saved_.contains(name)) {
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace kavelo::testing
