#pragma once

#include "platform/keychain.hpp"
#include "platform/login_item.hpp"
#include "platform/notifier.hpp"
#include "platform/shell.hpp"
#include "platform/system.hpp"

namespace kavelo::platform {

// The operating system as one shell and its services; the core holds references only.
struct Platform {
  Shell& shell;
  Keychain& keychain;
  Notifier& notifier;
  LoginItem& login_item;
  System& system;
};

}  // namespace kavelo::platform
