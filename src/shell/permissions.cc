/*
 * Decides whether a window may carry out a platform operation by combining two lookups: its label
 * gives a kind, the request's name gives an operation, and a fixed rule answers for the pair. Both
 * lookups refuse what they don't know: a strange label becomes a kind that is allowed nothing, and
 * a strange name yields no operation. URLs for the opener pass a separate check of their scheme
 * and characters. No state is kept, so each answer depends on the arguments alone.
 */
#include "src/shell/permissions.h"

#include <cctype>
#include <string>

#include "common/text/ascii.h"

namespace quorvane::shell {

// Matching is exact and case-sensitive, so "Main" gives kOther. The prefix alone makes a table:
// "table_" with nothing after it counts.
WindowKind kind_of(std::string_view label) {
  if (label == "main") return WindowKind::kMain;
  if (label == "editor") return WindowKind::kEditor;
  if (label.starts_with("table_")) return WindowKind::kTable;
  return WindowKind::kOther;
}

bool allowed(WindowKind kind, Operation op) {
  const bool main = kind == WindowKind::kMain;
  const bool editor = kind == WindowKind::kEditor;
  const bool table = kind == WindowKind::kTable;
  switch (op) {
    case Operation::kAppInfo:
    case Operation::kEvents:
    case Operation::kWindowRead:
    case Operation::kWindowClose:
    case Operation::kDialogs:
      return main || editor || table;
    case Operation::kNotifications:
    case Operation::kWindowCreate:
    case Operation::kWindowShowFocus:
      return main || table;
    case Operation::kWindowDestroy:
      // The main window is left out here, though it may still close with a close request.
      return editor || table;
    case Operation::kWindowMinimize:
    case Operation::kFiles:
    case Operation::kOpenUrl:
    case Operation::kProcess:
      return main;
  }
  // Reached only by an operation without a case above, which is therefore refused for every kind.
  return false;
}

std::optional<Operation> operation_of(std::string_view name) {
  struct Entry {
    std::string_view name;
    Operation op;
  };
  // Names that share an operation share its rule: "window.toggle_maximize" is allowed exactly
  // where "window.minimize" is.
  static constexpr Entry kOps[] = {
      {"app.version", Operation::kAppInfo},
      {"app.name", Operation::kAppInfo},
      {"app.identifier", Operation::kAppInfo},
      {"app.vendor_origin", Operation::kAppInfo},
      {"event.emit", Operation::kEvents},
      {"event.emit_to", Operation::kEvents},
      {"window.list", Operation::kWindowRead},
      {"window.is_visible", Operation::kWindowRead},
      {"window.title", Operation::kWindowRead},
      {"window.close", Operation::kWindowClose},
      {"window.intercept_close", Operation::kWindowClose},
      {"dialog.message", Operation::kDialogs},
      {"dialog.ask", Operation::kDialogs},
      {"dialog.open", Operation::kDialogs},
      {"dialog.save", Operation::kDialogs},
      {"notification.notify", Operation::kNotifications},
      {"notification.is_permission_granted", Operation::kNotifications},
      {"notification.request_permission", Operation::kNotifications},
      {"window.create", Operation::kWindowCreate},
      {"window.show", Operation::kWindowShowFocus},
      {"window.focus", Operation::kWindowShowFocus},
      {"window.destroy", Operation::kWindowDestroy},
      {"window.minimize", Operation::kWindowMinimize},
      {"window.toggle_maximize", Operation::kWindowMinimize},
      {"fs.read_text", Operation::kFiles},
      {"fs.write_text", Operation::kFiles},
      {"opener.open_url", Operation::kOpenUrl},
      {"process.exit", Operation::kProcess},
      {"process.restart", Operation::kProcess},
  };
  for (const Entry& e : kOps) {
    if (e.name == name) return e.op;
  }
  return std::nullopt;
}

bool url_allowed(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string scheme;
  for (char c : url.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    scheme += c;
  }
  scheme = common::text::to_lower_ascii(scheme);
  // Control characters and spaces never belong in a URL handed to another program.
  for (unsigned char c : url) {
    // The bytes are read as unsigned, so those of 0x80 and above pass instead of comparing as
    // negative numbers.
    if (c < 0x21 || c == 0x7f) return false;
  }
  std::string_view rest = url.substr(colon + 1);
  if (scheme == "http" || scheme == "https") return rest.starts_with("//") && rest.size() > 2;
  if (scheme == "mailto" || scheme == "tel") return !rest.empty();
  return false;
}

}  // namespace quorvane::shell
