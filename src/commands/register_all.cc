#include "src/commands/register_all.h"

#include "src/commands/history/history_commands.h"
#include "src/commands/settings/settings_commands.h"

namespace quorvane::commands {

void register_all(lib::CommandTable& table) {
  settings::register_commands(table);
  history::register_history_commands(table);
}

}  // namespace quorvane::commands
