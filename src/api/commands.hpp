#pragma once

#include "app/call.hpp"
#include "app/context.hpp"

// Bodies of the account commands and the server pass-through.
namespace kavelo::api::commands {

app::Reply register_account(const app::Call& call, app::Context& context);
app::Reply login(const app::Call& call, app::Context& context);
app::Reply logout(const app::Call& call, app::Context& context);
app::Reply forgot_password(const app::Call& call, app::Context& context);
app::Reply reset_password(const app::Call& call, app::Context& context);
app::Reply pass_through(const app::Call& call, app::Context& context);

}  // namespace kavelo::api::commands
