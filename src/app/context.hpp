#pragma once

#include "app/worker_pool.hpp"
#include "platform/platform.hpp"

namespace kavelo::app {

// What command bodies may use besides the state files: the platform and the two pools.
struct Context {
  platform::Platform platform;
  WorkerPool& pool;           // pool commands and other background work
  WorkerPool& blocking_pool;  // long file-system work: disk images, size walks
};

}  // namespace kavelo::app
