#include <cstdlib>
#include <string>
#include <vector>

#include "cli/app.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> words(argv + 1, argv + argc);
  // Work still running on the pools is not waited for: a cancelled download resumes next time.
  std::_Exit(kavelo::cli::run_program(words));
}
