#pragma once

#include <mutex>

#include "common/file_lock.hpp"

namespace kavelo::installer {

// Serialises every read-change-write of "registry.json": placement, uninstall, launch,
// holding and detection, in this process and in every other launcher process of the user
// (window, headless host, command line). Held only for that, never across network or
// placement work, and never while another lock is awaited.
class RegistryLock {
 public:
  // The in-process mutex, then the exclusive lock on "<data dir>/locks/registry.lock". When
  // that file cannot be made, the data folder is unusable and the registry write that
  // follows fails on its own; only the mutex is held then.
  void lock();
  void unlock();

 private:
  std::mutex mutex_;
  files::FileLock file_;
};

extern RegistryLock REGISTRY;

}  // namespace kavelo::installer
