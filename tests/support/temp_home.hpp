#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace kavelo::testing {

// Gives each test its own home, data and config folders through the environment,
// and puts the previous values back afterwards.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path data_dir() const { return root_ / "share" / "KAVELO"; }
  std::filesystem::path config_dir() const { return root_ / "config"; }

  // Sets or (with nullopt) clears a variable for the rest of the test.
  void set_env(const std::string& name, const std::optional<std::string>& value);

 private:
  std::filesystem::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

class HomeTest : public ::testing::Test {
 protected:
  TempHome home;
};

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);

}  // namespace kavelo::testing
