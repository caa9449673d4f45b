// The one place where the shell meets the desktop program's logic: start-up creates the shared
// services and the command dispatcher that answers the pages, and the hooks for the main
// window closing and for the program's exit.
//
// Thread safety: everything here runs on the GTK thread.
#pragma once

#include <memory>
#include <string>

#include "common/result.h"
#include "src/lib/command_sink.h"
#include "src/lib/shell_host.h"

namespace quorvane::shell {

class Program {
 public:
  virtual ~Program() = default;
  virtual lib::CommandSink& commands() = 0;
  // The window labelled `main` has closed.
  virtual void main_window_closed() = 0;
  // The event loop has ended; stops servers and the runtime.
  virtual void exit() = 0;
};

// Runs start-up against this shell; a failure is the message the program stops with.
common::Result<std::unique_ptr<Program>> start_program(lib::ShellHost& shell);

}  // namespace quorvane::shell
