#pragma once

#include "command/call.hpp"
#include "command/context.hpp"
#include "platform/login_item.hpp"

// Bodies of the commands, grouped by the file that holds them.
namespace kavelo::app::commands {

// session.cpp: who and where the interface is (mode, sign-in state, profile, device and
// platform words).
command::Reply session(const command::Call& call, command::Context& context);

// settings.cpp
command::Reply get_settings(const command::Call& call, command::Context& context);
command::Reply set_settings(const command::Call& call, command::Context& context);

// notify.cpp: a desktop notification unless "notifications" is off; texts are cut to 120 and
// 400 characters.
command::Reply notify(const command::Call& call, command::Context& context);

// open_external.cpp: an https or mailto address of at most 4000 bytes, opened in the desktop's
// handler.
command::Reply open_external(const command::Call& call, command::Context& context);

// diagnostics.cpp: the troubleshooting report (version, API health and latency, folders, free
// space, whether a token is stored). Never fails.
command::Reply diagnostics(const command::Call& call, command::Context& context);

// The login item follows "launch_at_login": registered when wanted, unregistered when not,
// left alone when it already matches. Failures are ignored, as the setting is stored anyway.
void sync_login_item(platform::LoginItem& login_item, bool wanted);

}  // namespace kavelo::app::commands
