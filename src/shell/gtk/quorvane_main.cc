// The desktop program: one instance per user, the main window, the pages from the embedded
// content table, commands to the program's logic.
#include <gtk/gtk.h>
#include <glib-unix.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "src/shell/app_context.h"
#include "src/shell/content_table.h"
#include "src/shell/gtk/gtk_shell.h"
#include "src/shell/program_wiring.h"
#include "src/shell/single_instance.h"
#include "src/shell/standin_sink.h"

using namespace quorvane::shell;

namespace {

// The switch that lets WebKitWebDriver drive the program. Only the environment of the process
// sets it; no page can.
constexpr char kAutomationVariable[] = "QUORVANE_AUTOMATION";

struct ContextBuild {
  const content::ContentTable* table = nullptr;
  PolicyConfig policy;
  bool ok = false;
};

// The application context is built once, on a thread of its own with an 8 MiB stack.
bool build_context(ContextBuild& out) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* b = static_cast<ContextBuild*>(p);
        b->table = &content::embedded();
        b->policy = policy_config();
        b->ok = content::find(*b->table, "/index.html") != nullptr;
        return nullptr;
      },
      &out);
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  pthread_join(thread, nullptr);
  return out.ok;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string data_dir = app_data_dir();
  if (data_dir.empty()) {
    std::fprintf(stderr, "[startup] no home directory for the application data\n");
    return 1;
  }
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) {
    std::fprintf(stderr, "[startup] cannot create %s: %s\n", data_dir.c_str(), ec.message().c_str());
    return 1;
  }

  std::optional<SingleInstance> instance;
  if (auto si = SingleInstance::acquire(SingleInstance::default_socket_path(data_dir))) {
    if (si->role() == SingleInstance::Role::kSecondary) return 0;  // the running one took the focus
    instance.emplace(std::move(*si));
  } else {
    std::fprintf(stderr, "[single-instance] %s\n", si.error().c_str());
  }

  ContextBuild context;
  if (!build_context(context)) {
    std::fprintf(stderr, "[startup] failed to build the application context\n");
    return 101;
  }

  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "[startup] cannot open the display\n");
    return 1;
  }

  const char* automation = std::getenv(kAutomationVariable);
  GtkShell::Options options;
  options.table = context.table;
  options.policy = context.policy;
  options.automation = automation && std::string(automation) == "1";

  int exit_code = 0;
  bool restart = false;
  {
    GtkShell shell(options);
    ProgramWiring wiring = wire_program(shell, data_dir);
    std::unique_ptr<AutomationSink> automation_sink;
    if (options.automation) automation_sink = std::make_unique<AutomationSink>(*wiring.sink);
    shell.set_command_sink(automation_sink ? static_cast<quorvane::lib::CommandSink*>(automation_sink.get())
                                           : wiring.sink.get());

    if (auto r = shell.create_window(main_window_config()); !r) {
      std::fprintf(stderr, "[startup] cannot open the main window: %s\n", r.error().c_str());
      return 1;
    }

    struct Focus {
      SingleInstance* instance;
      GtkShell* shell;
    } focus{instance ? &*instance : nullptr, &shell};
    guint watch = 0;
    if (instance) {
      watch = g_unix_fd_add(
          instance->listen_fd(), G_IO_IN,
          [](gint, GIOCondition, gpointer p) -> gboolean {
            auto* f = static_cast<Focus*>(p);
            if (f->instance->accept_focus_request()) f->shell->focus_window("main");
            return G_SOURCE_CONTINUE;
          },
          &focus);
    }

    gtk_main();
    if (watch) g_source_remove(watch);
    exit_code = shell.exit_code();
    restart = shell.restart_requested();
  }

  if (restart) {
    instance.reset();  // the new process must become the running instance
    execv("/proc/self/exe", argv);
    std::fprintf(stderr, "[startup] restart failed\n");
    return 1;
  }
  return exit_code;
}
