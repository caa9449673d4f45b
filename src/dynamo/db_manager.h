// What the data-source resolution needs of the registry of open local databases: the shared
// handle of an open database by its id. The registry itself (opening, closing, the file
// map, its one lock) implements this; until it lands, start-up registers a stand-in that
// finds nothing.
//
// Thread safety: `get` may be called from any thread, several at once.
#pragma once

#include <memory>
#include <string>

#include "engine/database.h"

namespace quorvane::dynamo {

class DbManager {
 public:
  virtual ~DbManager() = default;
  // The shared handle of the open database with exactly this id, or nullptr. The caller
  // keeps its own reference: a later close does not end work already under way.
  virtual std::shared_ptr<tessaloy::Database> get(const std::string& id) const = 0;
};

}  // namespace quorvane::dynamo
