// Run modes of local databases and their loopback servers:
//
//   set_sandbox_run_mode {id, mode: "off"|"native"|"http", port?}  -> LocalDbView
//   set_sandbox_start_on_boot {id, enabled}                        -> LocalDbView
//   suggest_expose_port {}                                         -> port
//
// A mode change stops the database's server first, then closes ("off"), opens ("native")
// or opens and serves it ("http", on `port`, else the saved httpPort, else a suggested
// one), and saves the record last; the answer's running and livePort come from the server
// registry. A change runs under the id's change lock, so it never interleaves with another
// change or the deletion of the same database; a record deleted meanwhile is never written
// back.
//
// Thread safety: the commands run as tasks on the runtime.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"
#include "src/commands/local_db/local_db.h"
#include "src/dynamo/db_manager.h"
#include "src/dynamo/http_expose.h"
#include "src/lib/dispatcher.h"

namespace quorvane::commands::http_expose {

inline constexpr std::string_view kNotOpenSandbox = "'{}' is not an open local sandbox";
inline constexpr std::string_view kNoFreePort = "No free Quorvane port available";

using local_db::LocalDbRecord;
using local_db::LocalDbView;

// The first record of the id in the store, or kNoLocalDatabase.
common::Result<LocalDbRecord> find_record(lib::KvStore& store, const std::string& id);
// Opens the record's database unless it is open, at the file its id names; blocking.
common::Status ensure_open(dynamo::DbManager& dbs, const std::filesystem::path& localdbs_dir,
                           const LocalDbRecord& record);
common::Result<dynamo::DbHandle> resolve_sandbox_handle(const dynamo::DbManager& dbs, const std::string& id);
// `port`, else the saved port, else the suggestion; kNoFreePort when there is none.
common::Result<std::uint16_t> choose_expose_port(std::optional<std::uint16_t> port, const LocalDbRecord& record,
                                                 const dynamo::http_expose::LocalHttpServers& servers);
LocalDbView view(const LocalDbRecord& record, const dynamo::http_expose::LocalHttpServers& servers);
// Writes the record over its own element; kNoLocalDatabase when it is gone from the list.
common::Status persist(lib::KvStore& store, const LocalDbRecord& record);

void register_commands(lib::CommandTable& table, lib::AppHandle& app, dynamo::DbManager& dbs,
                       dynamo::http_expose::LocalHttpServers& servers);

}  // namespace quorvane::commands::http_expose
