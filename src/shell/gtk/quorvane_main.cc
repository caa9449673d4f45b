// The desktop program: one instance per user, the main window, the pages from the embedded
// content table, commands to the program's logic.
#include <gtk/gtk.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "src/lib/app_data_dir.h"
#include "src/lib/own_thread.h"
#include "src/shell/app_context.h"
#include "src/shell/automation_sink.h"
#include "src/shell/content_table.h"
#include "src/shell/gtk/gtk_shell.h"
#include "src/shell/program_wiring.h"
#include "src/shell/single_instance.h"

using namespace quorvane::shell;

namespace {

// The switch that lets WebKitWebDriver drive the program. Only the environment of the process
// sets it; no page can.
constexpr char kAutomationVariable[] = "QUORVANE_AUTOMATION";
constexpr char kE2eVendorOriginVariable[] = "QUORVANE_E2E_VENDOR_ORIGIN";
// The main window's rectangle when it last closed, in the application data directory.
constexpr char kWindowStateFile[] = "window-state.json";

// What the shell starts from; built once, before the event loop runs.
struct Context {
  const content::ContentTable* table = nullptr;
  PolicyConfig policy;
};

}  // namespace

int main(int argc, char** argv) {
  auto dir = quorvane::lib::app_data_dir();
  if (!dir) {
    std::fprintf(stderr, "%s\n", dir.error().c_str());
    return 1;
  }
  const std::string data_dir = dir->string();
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

  // The application context is built on a thread of its own with an 8 MiB stack.
  Context context;
  auto built = quorvane::lib::run_on_own_thread(quorvane::lib::kContextThreadStack, [&]() -> common::Status {
    context.table = &content::embedded();
    context.policy = policy_config();
    if (!content::find(*context.table, "/index.html")) return common::Err{std::string("no index.html in the content table")};
    return {};
  });
  if (!built) {
    std::fprintf(stderr, "[startup] %s\n", built.error().c_str());
    return quorvane::lib::kContextThreadFailureExit;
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
  options.window_state_path = (std::filesystem::path(data_dir) / kWindowStateFile).string();
  // The window checks point the vendor service (release notes, flags) at a stub on loopback;
  // only the automation switch lets them, as for the vendor settings of the program's logic.
  if (options.automation) {
    if (const char* origin = std::getenv(kE2eVendorOriginVariable)) options.policy.vendor_origin = origin;
  }

  int exit_code = 0;
  bool restart = false;
  {
    GtkShell shell(options);
    auto program = start_program(shell);
    if (!program) {
      std::fprintf(stderr, "%s\n", program.error().c_str());
      return 1;
    }
    Program& logic = **program;
    std::unique_ptr<AutomationSink> automation_sink;
    if (options.automation) automation_sink = std::make_unique<AutomationSink>(logic.commands());
    shell.set_command_sink(automation_sink ? static_cast<quorvane::lib::CommandSink*>(automation_sink.get())
                                           : &logic.commands());
    shell.set_on_main_closed([&logic] { logic.main_window_closed(); });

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
    logic.exit();
    shell.set_command_sink(nullptr);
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
