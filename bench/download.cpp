// kavelo-bench-download URL SIZE PART: one fetch of the package at URL (SIZE bytes) into PART,
// through the launcher's streaming download, hashed as it is written; prints the peak resident
// size and the digest when done.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "installer/download.hpp"

namespace {

// Progress events go nowhere.
class QuietShell final : public kavelo::platform::Shell {
 public:
  bool has_main_window() override { return false; }
  kavelo::platform::Status show_window() override { return {}; }
  kavelo::platform::Status hide_window() override { return {}; }
  kavelo::platform::Status unminimise_window() override { return {}; }
  kavelo::platform::Status focus_window() override { return {}; }
  kavelo::platform::Status emit(std::string_view, const kavelo::Json&) override { return {}; }
  kavelo::platform::Status set_app_menu(const kavelo::platform::AppMenu&) override { return {}; }
  bool has_tray(std::string_view) override { return false; }
  kavelo::platform::Status set_tray_menu(std::string_view,
                                         const kavelo::platform::TrayMenu&) override {
    return {};
  }
  void exit(int) override {}
  void restart(const std::vector<std::string>&) override {}
  void post(std::function<void()> fn) override { fn(); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: kavelo-bench-download URL SIZE PART\n");
    return 2;
  }
  QuietShell shell;
  kavelo::installer::DownloadJob job{
      "bench",
      argv[1],
      {"dmg", std::string(64, '0'), std::strtoull(argv[2], nullptr, 10)},
      std::make_shared<std::atomic<bool>>(false)};
  kavelo::installer::Sha256 digest;
  auto fetched = kavelo::installer::fetch(shell, job, argv[3], 0, digest);
  if (!fetched) {
    std::fprintf(stderr, "kavelo-bench-download: %s\n", fetched.error().c_str());
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::fprintf(stderr, "peak RSS %ld KiB, SHA-256 %s\n", usage.ru_maxrss, digest.hex().c_str());
  return 0;
}
