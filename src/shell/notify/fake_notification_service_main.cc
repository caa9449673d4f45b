// The stand-in notification service as a program, for the window checks: it serves
// org.freedesktop.Notifications on the bus named by DBUS_SESSION_BUS_ADDRESS, prints one
// JSON line per notification to standard output, and, when started with
// --click-after-ms N, clicks each notification's default action N ms after it arrived.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gio/gio.h>

#include "src/shell/notify/fake_notification_service.h"

using quorvane::shell::testing::FakeNotificationService;

namespace {

struct State {
  FakeNotificationService* service = nullptr;
  size_t seen = 0;
  int click_after_ms = -1;
};

std::string json_text(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
    else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else out += static_cast<char>(c);
  }
  return out + "\"";
}

struct Click {
  FakeNotificationService* service;
  uint32_t id;
};

gboolean click(gpointer data) {
  auto* c = static_cast<Click*>(data);
  c->service->invoke_action(c->id, "default");
  std::printf("{\"clicked\":%u}\n", c->id);
  std::fflush(stdout);
  delete c;
  return G_SOURCE_REMOVE;
}

gboolean poll(gpointer data) {
  auto* st = static_cast<State*>(data);
  const auto shown = st->service->notifications();
  for (; st->seen < shown.size(); ++st->seen) {
    const auto& n = shown[st->seen];
    std::string actions = "[";
    for (size_t i = 0; i < n.actions.size(); ++i) actions += (i ? "," : "") + json_text(n.actions[i]);
    actions += "]";
    std::printf("{\"id\":%u,\"app\":%s,\"summary\":%s,\"body\":%s,\"actions\":%s}\n", n.id, json_text(n.app_name).c_str(),
                json_text(n.summary).c_str(), json_text(n.body).c_str(), actions.c_str());
    std::fflush(stdout);
    if (st->click_after_ms >= 0) g_timeout_add(st->click_after_ms, click, new Click{st->service, n.id});
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  State st;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--click-after-ms") == 0) st.click_after_ms = std::atoi(argv[i + 1]);
  }
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address) {
    std::fprintf(stderr, "DBUS_SESSION_BUS_ADDRESS is not set\n");
    return 2;
  }
  std::string error;
  auto service = FakeNotificationService::start(address, &error);
  if (!service) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  st.service = service.get();
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_timeout_add(50, poll, &st);
  // Ready once the name is ours: the checks wait for this line.
  g_timeout_add(20, [](gpointer d) -> gboolean {
    auto* s = static_cast<State*>(d);
    if (!s->service->owns_name()) return G_SOURCE_CONTINUE;
    std::printf("{\"ready\":true}\n");
    std::fflush(stdout);
    return G_SOURCE_REMOVE;
  }, &st);
  g_main_loop_run(loop);
  return 0;
}
