#include "src/lib/placeholder_services.h"

#include <sqlite3.h>

namespace quorvane::lib {

}  // namespace quorvane::lib
