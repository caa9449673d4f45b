// The web-view shell on GTK 3 and WebKitGTK 4.1: windows with labels, the content scheme
// served from the embedded table, the command bridge, events, channels, dialogs,
// notifications and the URL opener. The program's logic sees it only as a lib::ShellHost.
//
// Thread safety: the ShellHost methods may be called from any thread; everything that touches
// a window or a page runs on the GTK thread (the thread that runs the GTK main loop). The other
// methods are for the GTK thread only.
#pragma once

#include <deque>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "src/lib/command_sink.h"
#include "src/lib/shell_host.h"
#include "src/shell/app_context.h"
#include "src/shell/content_table.h"
#include "src/shell/notify/desktop_notifier.h"
#include "src/shell/window_geometry.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace quorvane::shell {

class GtkShell final : public lib::ShellHost {
 public:
  struct Options {
    const content::ContentTable* table = nullptr;
    PolicyConfig policy;
    // Lets WebKitWebDriver control the windows and writes page console messages to standard
    // output. Switched on only by the environment at start, never from a page.
    bool automation = false;
    // Where the rectangle of the windows fitted to the work area is kept between runs; empty
    // keeps nothing.
    std::string window_state_path;
  };

  explicit GtkShell(Options options);
  ~GtkShell() override;

  void set_command_sink(lib::CommandSink* sink) { sink_ = sink; }
  // Called once the main window has closed, before the other windows are closed with it.
  void set_on_main_closed(std::function<void()> fn) { on_main_closed_ = std::move(fn); }

  // Creates a window with its web view showing a page of the content table.
  common::Result<void> create_window(const WindowConfig& config);

  // The exit status asked for (0 unless request_exit said otherwise), and whether the process
  // should start itself again once the main loop has ended.
  int exit_code() const { return exit_code_; }
  bool restart_requested() const { return restart_; }

  // lib::ShellHost
  void emit(const std::string& event, const std::string& payload_json) override;
  void emit_to(const std::string& label, const std::string& event, const std::string& payload_json) override;
  std::vector<std::string> window_labels() override;
  void focus_window(const std::string& label) override;
  void close_window(const std::string& label) override;
  std::optional<std::string> open_file_dialog(const std::string& title, const std::vector<lib::FileFilter>& filters,
                                              bool directory) override;
  std::optional<std::string> save_file_dialog(const std::string& title, const std::string& default_name,
                                              const std::vector<lib::FileFilter>& filters) override;
  bool ask_yes_no(const std::string& title, const std::string& message) override;
  void notify(const std::string& title, const std::string& body) override;
  void notify_with_extra(const std::string& title, const std::string& body, const std::string& extra_json) override;
  bool open_url(const std::string& url) override;
  void request_exit(int code) override;

  struct Window;
  struct Bridge;

 private:
  friend struct Bridge;

  void handle_scheme_request(WebKitURISchemeRequest* request);
  // Runs scripts in the page `window` shows now, in the order handed over, from any thread.
  std::function<bool(std::string)> to_page(const Window& window);
  // A text posted by a page: its reply number, then the message.
  void receive(Window& window, const std::string& posted);
  void handle_message(Window& window, const std::string& text, std::function<void(std::string)> reply);
  void handle_platform(Window& window, const std::string& op, const nlohmann::json& args,
                       std::function<void(std::string)> reply);
  void eval_in(Window& window, const std::string& script);
  // An event for the page: at once, or once the page that is loading has committed.
  void send_event(Window& window, const std::string& script);
  void request_close(Window& window);
  void show_message(const std::string& title, const std::string& message);  // GTK thread
  // A yes/no question; empty labels keep the platform's Yes and No.
  struct AskDialog {
    std::string title;
    std::string message;
    bool warning = false;
    std::string yes_label;
    std::string no_label;
  };
  bool ask_question(const AskDialog& ask);  // GTK thread
  void window_destroyed(const std::string& label);
  // The inner rectangle a window fitted to the work area opens with.
  WindowRect placement(const WindowConfig& config);
  void store_placement(const WindowRect& rect);
  Window* find(const std::string& label);
  WebKitWebView* automation_web_view();

  Options options_;
  WebKitWebContext* context_ = nullptr;
  lib::CommandSink* sink_ = nullptr;
  std::function<void()> on_main_closed_;
  std::map<std::string, std::unique_ptr<Window>> windows_;  // GTK thread only
  std::set<std::string> picked_paths_;                     // files the user chose this run
  bool automation_view_handed_out_ = false;
  int automation_windows_ = 0;
  // Answers queued by a test for the next native dialogs (automation only; GTK thread).
  struct QueuedAnswer {
    nlohmann::json answer;
    int after_ms = 0;
  };
  std::deque<QueuedAnswer> dialog_answers_;
  int exit_code_ = 0;
  bool restart_ = false;
  std::unique_ptr<DesktopNotifier> notifier_;  // made on first use, on the GTK thread
  bool quitting_ = false;
};

}  // namespace quorvane::shell
