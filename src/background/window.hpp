#pragma once

namespace kavelo::platform {
class Shell;
}

namespace kavelo::background {

// Shows, un-minimises and focuses window "main". Each step's failure is ignored and the next
// still runs; nothing happens when the window is gone. Main thread.
void show_main(platform::Shell& shell);

// What an activated menu item does. Application-menu items "about", "settings" and "check"
// bring the window up and reach the interface as a "menu" event; tray "open" shows the window
// and tray "quit" ends the launcher. Every other id is ignored. Main thread.
void on_app_menu_item(platform::Shell& shell, const char* id);
void on_tray_item(platform::Shell& shell, const char* id);

// The close request of window "main": true when the window should close, false when it was
// hidden instead because "run_in_background" is on. Main thread.
bool on_close_requested(platform::Shell& shell);

}  // namespace kavelo::background
