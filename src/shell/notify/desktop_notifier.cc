/*
 * Shows notifications through libnotify and routes what the service reports back to the notifier.
 * show() keeps each accepted notification in open_ with its extra data; on_action looks that data
 * up for a click, and on_closed removes the entry. A click reported after the close finds no entry
 * and is dropped.
 */
#include "src/shell/notify/desktop_notifier.h"

#include <cstdio>

#include <libnotify/notify.h>

namespace quorvane::shell {

namespace {
// The action a notification service runs for a click on the notification itself.
constexpr char kDefaultAction[] = "default";
constexpr char kDefaultActionLabel[] = "Open";
}  // namespace

DesktopNotifier::DesktopNotifier(std::string app_name, std::function<void(const std::string&)> on_click)
    : app_name_(std::move(app_name)), on_click_(std::move(on_click)) {}

DesktopNotifier::~DesktopNotifier() {
  for (auto& [n, extra] : open_) {
    g_signal_handlers_disconnect_by_data(n, this);
    g_object_unref(n);
  }
}

bool DesktopNotifier::show(const std::string& title, const std::string& body, const std::string& extra_json) {
  // libnotify is initialised once per process, so a later notifier keeps the application name the
  // first one gave.
  if (!notify_is_initted() && !notify_init(app_name_.c_str())) return false;
  NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
  notify_notification_add_action(n, kDefaultAction, kDefaultActionLabel, &DesktopNotifier::on_action, this, nullptr);
  g_signal_connect(n, "closed", G_CALLBACK(&DesktopNotifier::on_closed), this);
  GError* error = nullptr;
  if (!notify_notification_show(n, &error)) {
    std::fprintf(stderr, "[notification] not shown: %s\n", error ? error->message : "no notification service");
    if (error) g_error_free(error);
    g_signal_handlers_disconnect_by_data(n, this);
    g_object_unref(n);
    return false;
  }
  // open_ now holds the reference from notify_notification_new; on_closed or the destructor gives
  // it back.
  open_[n] = extra_json;
  return true;
}

void DesktopNotifier::on_action(NotifyNotification* n, char* action, void* data) {
  auto* self = static_cast<DesktopNotifier*>(data);
  auto it = self->open_.find(n);
  if (it == self->open_.end() || std::string(action) != kDefaultAction) return;
  // A copy, so the text outlives the entry if the callback leads to its removal.
  std::string extra = it->second;
  self->on_click_(extra);
}

void DesktopNotifier::on_closed(NotifyNotification* n, void* data) {
  auto* self = static_cast<DesktopNotifier*>(data);
  auto it = self->open_.find(n);
  if (it == self->open_.end()) return;
  self->open_.erase(it);
  g_signal_handlers_disconnect_by_data(n, self);
  // Comes last because it may free n.
  g_object_unref(n);
}

}  // namespace quorvane::shell
