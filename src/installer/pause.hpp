#pragma once

#include <string_view>

namespace kavelo::installer {

// Test builds only: when KAVELO_TEST_PAUSE_AT names this step, writes the step's name to the
// file named by KAVELO_TEST_PAUSED_FILE and stops here for good, so that a test can kill the
// process at exactly this point. Other builds compile this to nothing.
void pause_point(std::string_view step);

}  // namespace kavelo::installer
