#include "src/shell/program_wiring.h"

#include "src/shell/standin_sink.h"

namespace quorvane::shell {

ProgramWiring wire_program(lib::ShellHost&, const std::string&) {
  ProgramWiring w;
  w.sink = std::make_unique<StandinSink>();
  return w;
}

}  // namespace quorvane::shell
