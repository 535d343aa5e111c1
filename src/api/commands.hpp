/*
 * Declares the account command bodies (register, login, logout, password reset) and the server
 * pass-through. Each takes the interface call and the shared command context, and returns the
 * reply that the dispatcher hands back.
 */
#pragma once

#include "command/call.hpp"
#include "command/context.hpp"

// Bodies of the account commands and the server pass-through.
namespace kavelo::api::commands {

command::Reply register_account(const command::Call& call, command::Context& context);
command::Reply login(const command::Call& call, command::Context& context);
command::Reply logout(const command::Call& call, command::Context& context);
command::Reply forgot_password(const command::Call& call, command::Context& context);
command::Reply reset_password(const command::Call& call, command::Context& context);
command::Reply pass_through(const command::Call& call, command::Context& context);

}  // namespace kavelo::api::commands
