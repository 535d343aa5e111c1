#pragma once

#include "app/call.hpp"
#include "app/context.hpp"

namespace kavelo::app::commands {

// Who and where the interface is: mode, sign-in state, profile, device and platform words.
Reply session(const Call& call, Context& context);

}  // namespace kavelo::app::commands
