// Every command of the program, registered area by area into one table.
#pragma once

#include "src/lib/dispatcher.h"

namespace quorvane::app {

// Each area adds its own commands with one `register_commands(table)` line here.
void register_all(lib::CommandTable& table);

}  // namespace quorvane::app
