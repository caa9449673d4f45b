// A shell host for tests: records events, window operations and exit requests, answers
// dialogs from queued answers. Thread-safe.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/lib/shell_host.h"

namespace quorvane::lib::testing {

// Calls from the code under test append to a record or take from a queue, and the test-side
// methods fill the queues and read the records. Both sides go through mu_, and the readers return
// copies, so a test can look through them while other threads go on recording.
class FakeShellHost : public ShellHost {
 public:
  struct Event {
    std::string label;  // empty: to every window
    std::string name;
    std::string payload_json;
  };

  void emit(const std::string& event, const std::string& payload_json) override {
    std::lock_guard lock(mu_);
    events_.push_back({"", event, payload_json});
  }
  void emit_to(const std::string& label, const std::string& event,
               const std::string& payload_json) override {
    std::lock_guard lock(mu_);
    events_.push_back({label, event, payload_json});
  }

  std::vector<std::string> window_labels() override {
    std::lock_guard lock(mu_);
    return windows_;
  }
  void focus_window(const std::string& label) override {
    std::lock_guard lock(mu_);
    focused_.push_back(label);
  }
  void close_window(const std::string& label) override {
    std::lock_guard lock(mu_);
    closed_.push_back(label);
    // The label leaves the window list too, so a later window_labels() omits it. A label that was
    // not in the list is still recorded as closed.
    std::erase(windows_, label);
  }

  std::optional<std::string> open_file_dialog(const std::string&, const std::vector<FileFilter>&,
                                              bool) override {
    // Open and save dialogs draw on the same queue, so a test queues paths in the order the
    // dialogs will appear, whichever kind they are.
    return next_path();
  }
  std::optional<std::string> save_file_dialog(const std::string&, const std::string&,
                                              const std::vector<FileFilter>&) override {
    return next_path();
  }
  bool ask_yes_no(const std::string&, const std::string&) override {
    std::lock_guard lock(mu_);
    // With no answer queued the reply is no, at once, so an unexpected question cannot hang a
    // test.
    if (answers_.empty()) return false;
    bool a = answers_.front();
    answers_.pop_front();
    return a;
  }
  void notify(const std::string& title, const std::string& body) override {
    std::lock_guard lock(mu_);
    notifications_.emplace_back(title, body);
  }
  bool open_url(const std::string& url) override {
    std::lock_guard lock(mu_);
    opened_urls_.push_back(url);
    return true;
  }
  void request_exit(int code) override {
    std::lock_guard lock(mu_);
    exit_code_ = code;
  }

  // Test side.
  void set_windows(std::vector<std::string> labels) {
    std::lock_guard lock(mu_);
    // Replaces the whole list, the initial "main" included.
    windows_ = std::move(labels);
  }
  void queue_path(std::optional<std::string> path) {
    std::lock_guard lock(mu_);
    // A queued nullopt uses up one dialog's turn: after nullopt and "a.json", the first dialog
    // returns nothing and the second returns "a.json".
    paths_.push_back(std::move(path));
  }
  void queue_answer(bool yes) {
    std::lock_guard lock(mu_);
    answers_.push_back(yes);
  }
  std::vector<Event> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<std::string> closed_windows() const {
    std::lock_guard lock(mu_);
    return closed_;
  }
  std::optional<int> exit_code() const {
    std::lock_guard lock(mu_);
    return exit_code_;
  }

 private:
  std::optional<std::string> next_path() {
    std::lock_guard lock(mu_);
    if (paths_.empty()) return std::nullopt;
    auto p = paths_.front();
    paths_.pop_front();
    return p;
  }

  // Mutable so that the const readers can lock it.
  mutable std::mutex mu_;
  std::vector<Event> events_;
  std::vector<std::string> windows_{"main"};
  std::vector<std::string> focused_;
  std::vector<std::string> closed_;
  std::deque<std::optional<std::string>> paths_;
  std::deque<bool> answers_;
  std::vector<std::pair<std::string, std::string>> notifications_;
  std::vector<std::string> opened_urls_;
  // Empty until an exit is requested, which tells no request from a request with code 0; a later
  // request overwrites the earlier code.
  std::optional<int> exit_code_;
};

}  // namespace quorvane::lib::testing
