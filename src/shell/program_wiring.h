// The one place where the shell meets the desktop program's logic: which command sink answers
// the pages. Until the program's dispatcher exists this is the shell's stand-in.
#pragma once

#include <memory>

#include "src/lib/command_sink.h"
#include "src/lib/shell_host.h"

namespace quorvane::shell {

struct ProgramWiring {
  std::unique_ptr<lib::CommandSink> sink;  // what the pages' commands go to
};

ProgramWiring wire_program(lib::ShellHost& host, const std::string& data_dir);

}  // namespace quorvane::shell
