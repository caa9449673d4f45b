// The state-store commands (global and profile values, recent documents, known columns,
// column sets and mapping libraries, profile data summary and clearing). Every one runs as a
// task whose work happens on the blocking pool.
#pragma once

#include "src/lib/dispatcher.h"

namespace quorvane::commands::storage {

void register_commands(lib::CommandTable& table, const lib::AppHandle& app);

}  // namespace quorvane::commands::storage
