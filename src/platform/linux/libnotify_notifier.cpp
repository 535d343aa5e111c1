/*
 * Shows desktop notifications through libnotify under the name KAVELO, initialising the library in
 * the constructor and releasing it in the destructor.
 */
#include "platform/linux/libnotify_notifier.hpp"

#include <libnotify/notify.h>

#include <string>

namespace kavelo::platform::linux_desktop {

LibnotifyNotifier::LibnotifyNotifier() {
  notify_init("KAVELO");
}

LibnotifyNotifier::~LibnotifyNotifier() {
  notify_uninit();
}

tl::expected<void, std::string> LibnotifyNotifier::show(std::string_view title,
                                                        std::string_view body) {
  std::string t(title), b(body);
  NotifyNotification* note = notify_notification_new(t.c_str(), b.c_str(), "cz.kavelo.launcher");
  notify_notification_set_app_name(note, "KAVELO");
  GError* error = nullptr;
  // Our reference to the notification is dropped right after showing it; a failure returns the
  // GError message, freed here, or a fixed text.
  bool shown = notify_notification_show(note, &error);
  g_object_unref(note);
  if (shown) return {};
  std::string text = error ? error->message : "notification not shown";
  if (error) g_error_free(error);
  return tl::unexpected(text);
}

}  // namespace kavelo::platform::linux_desktop
