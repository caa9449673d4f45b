// The notifier against a stand-in notification service on a private session bus: what it
// sends, and a click on the notification coming back with its extra data.
#include "src/shell/notify/desktop_notifier.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "src/shell/notify/fake_notification_service.h"

namespace quorvane::shell {
namespace {

using testing::FakeNotificationService;

// Runs the default main context until `done` or two seconds passed.
template <typename F>
bool spin_until(F done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    g_main_context_iteration(nullptr, FALSE);
    usleep(2000);
  }
  return true;
}

class DesktopNotifierTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/qv-bus-XXXXXX";
    dir_ = mkdtemp(tmpl);
    address_ = "unix:path=" + dir_ + "/bus";
    pid_ = fork();
    if (pid_ == 0) {
      const std::string listen = "--address=" + address_;
      execl(DBUS_DAEMON_PROGRAM, DBUS_DAEMON_PROGRAM, "--session", "--nofork", "--nopidfile", listen.c_str(), nullptr);
      _exit(127);
    }
    for (int i = 0; i < 500 && !std::filesystem::exists(dir_ + "/bus"); ++i) usleep(10000);
    // libnotify and GLib read the session bus from here once, at first use.
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    start_service();
  }
  static void TearDownTestSuite() {
    stop_service();
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }

  // One service for the suite, as a desktop has: the notifier keeps talking to the owner it
  // met first. It answers on a thread of its own, since showing waits for its reply.
  static void start_service() {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::atomic<bool> started{false};
    static std::string error;
    thread_ = std::thread([&started] {
      g_main_context_push_thread_default(context_);
      service_ = FakeNotificationService::start(address_, &error).release();
      started = true;
      if (service_) g_main_loop_run(loop_);
      delete service_;
      g_main_context_pop_thread_default(context_);
    });
    while (!started) usleep(1000);
  }
  static void stop_service() {
    g_main_loop_quit(loop_);
    if (thread_.joinable()) thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  void SetUp() override {
    ASSERT_TRUE(service_);
    ASSERT_TRUE(spin_until([&] { return service_->owns_name(); }));
    base_ = service_->notifications().size();
  }

  // This test's notifications, in the order the service got them.
  std::vector<testing::RecordedNotification> mine() const {
    auto all = service_->notifications();
    return {all.begin() + static_cast<long>(base_), all.end()};
  }

  static std::string dir_;
  static std::string address_;
  static pid_t pid_;
  static FakeNotificationService* service_;
  static GMainContext* context_;
  static GMainLoop* loop_;
  static std::thread thread_;
  size_t base_ = 0;
};

FakeNotificationService* DesktopNotifierTest::service_ = nullptr;
GMainContext* DesktopNotifierTest::context_ = nullptr;
GMainLoop* DesktopNotifierTest::loop_ = nullptr;
std::thread DesktopNotifierTest::thread_;

std::string DesktopNotifierTest::dir_;
std::string DesktopNotifierTest::address_;
pid_t DesktopNotifierTest::pid_ = -1;

TEST_F(DesktopNotifierTest, AClickOnTheDefaultActionReturnsTheExtraDataOfThatNotification) {
  std::vector<std::string> clicks;
  DesktopNotifier notifier("Quorvane", [&](const std::string& extra) { clicks.push_back(extra); });
  ASSERT_TRUE(notifier.show("orders — Watch Update", "Watch on orders: 1 new", R"({"watchId":"w1","tableName":"orders"})"));
  ASSERT_TRUE(notifier.show("orders.2024 — Watch Update", "Watch on orders.2024: 2 changed", R"({"watchId":"w2","tableName":"orders.2024"})"));
  ASSERT_TRUE(spin_until([&] { return mine().size() == 2; }));

  const auto shown = mine();
  const auto& first = shown[0];
  EXPECT_EQ(first.app_name, "Quorvane");
  EXPECT_EQ(first.summary, "orders — Watch Update");
  EXPECT_EQ(first.body, "Watch on orders: 1 new");
  ASSERT_GE(first.actions.size(), 2u);
  EXPECT_EQ(first.actions[0], "default");
  EXPECT_EQ(notifier.open_count(), 2u);

  // Another action key than the default one is no click on the notification.
  service_->invoke_action(first.id, "something-else");
  service_->invoke_action(shown[1].id, "default");
  ASSERT_TRUE(spin_until([&] { return clicks.size() == 1 && notifier.open_count() == 0; }));
  EXPECT_EQ(clicks[0], R"({"watchId":"w2","tableName":"orders.2024"})");
}

TEST_F(DesktopNotifierTest, ANotificationClosedWithoutAClickCallsNothingAndIsReleased) {
  int clicks = 0;
  DesktopNotifier notifier("Quorvane", [&](const std::string&) { ++clicks; });
  ASSERT_TRUE(notifier.show("t", "b", "null"));
  ASSERT_TRUE(spin_until([&] { return mine().size() == 1; }));
  service_->invoke_action(mine()[0].id, "dismiss");
  ASSERT_TRUE(spin_until([&] { return notifier.open_count() == 0; }));
  EXPECT_EQ(clicks, 0);
}

}  // namespace
}  // namespace quorvane::shell
