#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace kavelo::app {
class Dispatcher;
}
namespace kavelo::platform {
class System;
}

namespace kavelo::shell {

class GtkShell;

// The interface's own origin: its files are served from inside the program on this scheme.
inline constexpr const char* ui_scheme = "kavelo-ui";
inline constexpr const char* ui_origin = "kavelo-ui://localhost";
inline constexpr const char* ui_start_page = "kavelo-ui://localhost/index.html";

// The content-security policy sent with every interface file.
extern const char* const content_security_policy;

// Registers the interface's scheme on the context (once per context).
void register_ui_scheme(WebKitWebContext* context);

// The web view of window "main": the bridge installed before page scripts run, calls going to
// the dispatcher, navigation kept on the interface's scheme (web and mail links open in the
// desktop's handler instead). With `automation` the view is the one a WebDriver controls.
WebKitWebView* create_main_view(WebKitWebContext* context, GtkShell& shell,
                                app::Dispatcher& dispatcher, platform::System& system,
                                bool automation);

}  // namespace kavelo::shell
