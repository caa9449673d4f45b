// Every command of the program, registered area by area into one table.
#pragma once

#include "common/result.h"
#include "src/lib/dispatcher.h"
#include "src/lib/services.h"

namespace quorvane::app {

// Each area adds its own commands with one line here, handed the services its register
// function names. An area whose services are not all in `services` is left out and the
// first missing one is the error; the areas that have theirs are registered all the same.
common::Status register_all(lib::CommandTable& table, const lib::Services& services);

}  // namespace quorvane::app
