#pragma once

#include "platform/notifier.hpp"

namespace kavelo::platform::linux_desktop {

// Desktop notifications through libnotify (the org.freedesktop.Notifications service).
// Called on the main thread.
class LibnotifyNotifier final : public Notifier {
 public:
  LibnotifyNotifier();
  ~LibnotifyNotifier() override;
  LibnotifyNotifier(const LibnotifyNotifier&) = delete;
  LibnotifyNotifier& operator=(const LibnotifyNotifier&) = delete;

  tl::expected<void, std::string> show(std::string_view title, std::string_view body) override;
};

}  // namespace kavelo::platform::linux_desktop
