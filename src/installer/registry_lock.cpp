#include "installer/registry_lock.hpp"

namespace kavelo::installer {

std::mutex REGISTRY;

}  // namespace kavelo::installer
