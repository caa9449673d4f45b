/*
 * Builds handles whose state is allocated afresh by each open(), so handles share it only through
 * copying.
 */
#include "engine/server/database_seam.h"

namespace tessaloy::server {

errors::Result<StandInDatabase> StandInDatabase::open(const std::string& path) {
  StandInDatabase db;
  db.state_ = std::make_shared<State>(State{path});
  return db;
}

errors::Result<StandInDatabase> StandInDatabase::memory() { return open(std::string()); }

}  // namespace tessaloy::server
