// The desktop program's view of the web-view shell. The program's logic (commands,
// services, start-up) never includes GTK or WebKit headers; it talks to the shell only
// through this interface, so every command can run in-process in tests with a fake host.
//
// Thread safety: every method may be called from any thread; the shell hops onto its GUI
// thread itself for anything that touches a window.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::lib {

// One streaming channel handed to a command (`onEvent`). Messages arrive at the page in
// the order sent, numbered from 0; `send` answers false once the page side is gone.
class Channel {
 public:
  virtual ~Channel() = default;
  virtual bool send(const std::string& message_json) = 0;
  virtual void close() = 0;  // the end marker; nothing is sent after it
  virtual uint32_t id() const = 0;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

class ShellHost {
 public:
  virtual ~ShellHost() = default;

  // Events: to every window, or only to the window with this label.
  virtual void emit(const std::string& event, const std::string& payload_json) = 0;
  virtual void emit_to(const std::string& label, const std::string& event,
                       const std::string& payload_json) = 0;

  // Windows.
  virtual std::vector<std::string> window_labels() = 0;
  virtual void focus_window(const std::string& label) = 0;
  virtual void close_window(const std::string& label) = 0;

  // Native dialogs; an empty optional when the user cancelled.
  virtual std::optional<std::string> open_file_dialog(const std::string& title,
                                                      const std::vector<FileFilter>& filters,
                                                      bool directory) = 0;
  virtual std::optional<std::string> save_file_dialog(const std::string& title,
                                                      const std::string& default_name,
                                                      const std::vector<FileFilter>& filters) = 0;
  virtual bool ask_yes_no(const std::string& title, const std::string& message) = 0;

  virtual void notify(const std::string& title, const std::string& body) = 0;
  // A notification whose click reaches the main window as the event "actionPerformed" with
  // {"extra": extra_json}. Hosts without clickable notifications show a plain one.
  virtual void notify_with_extra(const std::string& title, const std::string& body, const std::string& extra_json) {
    (void)extra_json;
    notify(title, body);
  }
  // Opens http, https, mailto and tel URLs in the default handler; false for anything else.
  virtual bool open_url(const std::string& url) = 0;
  virtual void request_exit(int code) = 0;
};

}  // namespace quorvane::lib
