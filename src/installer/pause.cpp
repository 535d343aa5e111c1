/*
 * Test seam: when the environment names this step, records the step in a file and sleeps forever,
 * so a test can kill the process at that point.
 */
#include "installer/pause.hpp"

#ifdef KAVELO_TEST_SEAMS
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#endif

namespace kavelo::installer {

void pause_point([[maybe_unused]] std::string_view step) {
#ifdef KAVELO_TEST_SEAMS
  const char* wanted = std::getenv("KAVELO_TEST_PAUSE_AT");
  if (wanted == nullptr || step != wanted) return;
  if (const char* file = std::getenv("KAVELO_TEST_PAUSED_FILE")) {
    std::ofstream(file) << step;
  }
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
#endif
}

}  // namespace kavelo::installer
