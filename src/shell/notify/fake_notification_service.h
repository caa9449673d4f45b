// A stand-in for the session's notification service (org.freedesktop.Notifications) on a
// bus of the test's own: it records every notification and can click one, as a user would.
// Used by the shell's notification tests and, as a small program, by the window checks.
//
// Thread safety: the service answers on the main context that was the thread's default when
// it started (a test runs it on a thread of its own, since the notifier waits for its answers);
// `notifications`, `owns_name` and `invoke_action` may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;
typedef struct _GDBusMethodInvocation GDBusMethodInvocation;

namespace quorvane::shell::testing {

struct RecordedNotification {
  uint32_t id = 0;
  std::string app_name;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;  // key, label, key, label, ...
};

class FakeNotificationService {
 public:
  // Connects to the bus at `address` and owns the service name there; empty on failure.
  static std::unique_ptr<FakeNotificationService> start(const std::string& address, std::string* error);
  ~FakeNotificationService();

  std::vector<RecordedNotification> notifications() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return shown_;
  }
  bool owns_name() const { return owned_; }
  // Reports a click on the notification's action (then closes it, as services do).
  void invoke_action(uint32_t id, const std::string& action_key);

 private:
  FakeNotificationService() = default;
  static void on_call(GDBusConnection*, const char* sender, const char* path, const char* iface, const char* method,
                      GVariant* params, GDBusMethodInvocation* inv, void* data);
  static void on_name_acquired(GDBusConnection*, const char*, void* data);

  GDBusConnection* bus_ = nullptr;
  unsigned registration_ = 0;
  unsigned owner_ = 0;
  std::atomic<bool> owned_{false};
  uint32_t next_id_ = 1;
  mutable std::mutex mutex_;
  std::vector<RecordedNotification> shown_;
};

}  // namespace quorvane::shell::testing
