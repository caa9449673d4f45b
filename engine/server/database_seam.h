// The engine facade the server drives. The server reaches the engine only through
// `server::Database`, a cheap-to-copy handle whose copies share one store; every operation
// method takes the store's lock itself for the whole call.
//
// Until the engine's Database facade is linked in, this is a stand-in handle without
// operations: dispatch then answers every operation as it answers names it has no handler
// for. Switching over is one line here (`using Database = tessaloy::Database;`) plus one
// line per operation in dispatch.cc.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/errors/error.h"

namespace tessaloy::server {

class StandInDatabase {
 public:
  // A database file at `path`; the stand-in only remembers the path.
  static errors::Result<StandInDatabase> open(const std::string& path);
  // A private in-memory database.
  static errors::Result<StandInDatabase> memory();

  // The file behind the handle; empty for an in-memory database.
  const std::string& path() const { return state_->path; }

 private:
  struct State {
    std::string path;
  };
  std::shared_ptr<State> state_;
};

using Database = StandInDatabase;

}  // namespace tessaloy::server
