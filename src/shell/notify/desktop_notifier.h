// Desktop notifications through the session's notification service (libnotify), each with a
// default action: a click on the notification calls back with the extra data it was shown
// with, so the shell can hand it to the main window.
//
// Thread safety: GLib main-context thread only (the thread that runs the GTK main loop, or
// the loop a test iterates). A notification stays alive until the service reports it closed.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

typedef struct _NotifyNotification NotifyNotification;

namespace quorvane::shell {

// The event the main window receives for a click on a notification.
inline constexpr std::string_view kNotificationActionEvent = "actionPerformed";

class DesktopNotifier {
 public:
  // `on_click` receives the extra data (JSON text) of the clicked notification.
  DesktopNotifier(std::string app_name, std::function<void(const std::string& extra_json)> on_click);
  ~DesktopNotifier();
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  // False when no notification service answered; that is no error worth more than a line.
  bool show(const std::string& title, const std::string& body, const std::string& extra_json);

  // Notifications shown and not yet closed.
  size_t open_count() const { return open_.size(); }

 private:
  struct Shown;
  static void on_action(NotifyNotification* n, char* action, void* data);
  static void on_closed(NotifyNotification* n, void* data);

  std::string app_name_;
  std::function<void(const std::string&)> on_click_;
  std::map<NotifyNotification*, std::string> open_;  // notification -> its extra data
};

}  // namespace quorvane::shell
