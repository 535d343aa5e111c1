#pragma once

#include "common/json.hpp"

namespace kavelo::cli {

// The program's exit statuses, as --help and the manual page list them.
enum ExitStatus : int {
  success = 0,
  failure = 1,
  usage = 2,
  busy = 3,         // the product is being installed by this or another process
  offline = 4,      // the account server or the catalog origin did not answer
  cancelled = 130,  // Ctrl-C, as a shell reports a program ended by SIGINT
};

// The status a command's failure reply ends the program with.
ExitStatus status_of(const Json& error);

// The text of a failure reply: an ApiError object's "message", or the command layer's text.
std::string error_text(const Json& error);

}  // namespace kavelo::cli
