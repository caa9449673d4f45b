// What each kind of window may do with the shell's own platform operations. The program's
// named commands are open to every window; only these operations are limited. A window's kind
// comes from its label: `main`, `editor`, or `table_*`; any other label may do none of them.
#pragma once

#include <optional>
#include <string_view>

namespace quorvane::shell {

enum class WindowKind { kMain, kEditor, kTable, kOther };

WindowKind kind_of(std::string_view label);

enum class Operation {
  kAppInfo,           // name, version, identifier
  kEvents,            // send to all windows, send to one window
  kWindowRead,        // list windows, visibility
  kWindowClose,       // close with a close request; intercepting close requests
  kDialogs,           // message, ask, open file, save file
  kNotifications,
  kWindowCreate,
  kWindowShowFocus,
  kWindowDestroy,     // close without a close request
  kWindowMinimize,    // minimize, toggle maximize, start dragging
  kFiles,             // read and write text files the user picked
  kOpenUrl,
  kProcess,           // end or restart the process
};

bool allowed(WindowKind kind, Operation op);

// The operation a bridge request names ("window.create"), or nothing for an unknown name.
std::optional<Operation> operation_of(std::string_view name);

// URLs the opener hands to the default handler: only mailto, tel, http and https.
bool url_allowed(std::string_view url);

}  // namespace quorvane::shell
