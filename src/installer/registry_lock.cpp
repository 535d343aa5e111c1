/*
 * Defines the shared REGISTRY lock: lock takes the process mutex and then the file lock, and
 * unlock gives them up in reverse order.
 */
#include "installer/registry_lock.hpp"

#include "state/dirs.hpp"

namespace kavelo::installer {

RegistryLock REGISTRY;

void RegistryLock::lock() {
  mutex_.lock();
  if (auto dir = state::locks_dir()) {
    if (auto held = files::lock_file(*dir / "registry.lock", files::LockMode::exclusive)) {
      file_ = std::move(*held);
    }
  }
}

void RegistryLock::unlock() {
  file_.release();
  mutex_.unlock();
}

}  // namespace kavelo::installer
