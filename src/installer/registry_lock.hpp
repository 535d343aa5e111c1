#pragma once

#include <mutex>

namespace kavelo::installer {

// Serialises every read-change-write of "registry.json": placement, uninstall, launch and
// detection. Held only for that, never across network or placement work.
extern std::mutex REGISTRY;

}  // namespace kavelo::installer
