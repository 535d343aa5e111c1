#pragma once

#include "command/worker_pool.hpp"
#include "platform/platform.hpp"

namespace kavelo::api {
class Session;
}

namespace kavelo::command {

// What command bodies may use besides the state files: the platform, the two pools and the
// account session (token and server time limits).
struct Context {
  platform::Platform platform;
  WorkerPool& pool;           // pool commands and other background work
  WorkerPool& blocking_pool;  // long file-system work: disk images, size walks
  api::Session& api;          // the account token and the server time limits
};

}  // namespace kavelo::command
