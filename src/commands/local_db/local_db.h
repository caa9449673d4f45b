// Local databases: the stored registry under "localDatabases" of store.json, and the
// commands that create, list and delete local databases.
//
//   create_local_db {name, init}   -> LocalDbRecord   (init: {"kind":"empty"|"clone"|"import",...})
//   list_local_dbs {}              -> [LocalDbView]
//   delete_local_db {id}           -> null
//
// A database's file is always `<app data>/localdbs/<id>.sqlite`, derived from its id (32
// lower-case hex digits); the stored "path" is written for the user's information and
// never used to open or delete anything. Readers skip records they cannot read; writers
// change only their own id's element and keep every other element as stored, in place.
// Every change of the list is one read-change-write under the store's lock, then a save,
// and runs under the id's change lock (DbManager::lock_changes).
//
// Thread safety: the commands run as tasks on the runtime; the functions are pure or take
// the store's own lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "src/lib/dispatcher.h"
#include "src/lib/kv_store.h"
#include "src/lib/store_file.h"

namespace quorvane::lib {
class AppHandle;
}

namespace quorvane::commands::local_db {

using Json = nlohmann::json;

using lib::kLocalDatabasesKey;
using lib::kStoreFileName;
inline constexpr std::string_view kLocalDbsFolder = "localdbs";
inline constexpr std::string_view kFailedToLoadStore = "Failed to load store: {}";
inline constexpr std::string_view kAppDataDirFailed = "app data dir: {}";
inline constexpr std::string_view kCreateLocalDbsDirFailed = "create localdbs dir: {}";
inline constexpr std::string_view kSaveRegistryFailed = "save registry: {}";
inline constexpr std::string_view kRegistryNotAList = "\"localDatabases\" is not a list";
inline constexpr std::string_view kNonUtf8Path = "non-UTF8 path";

enum class SandboxMode { Off, Native, Http };
std::string_view to_string(SandboxMode mode);
// The text, or an object with exactly one member named after the value whose value is null.
std::optional<SandboxMode> read_mode(const Json& v);

struct LocalDbRecord {
  std::string id;
  std::string name;
  std::string path;
  SandboxMode mode = SandboxMode::Native;
  std::optional<std::uint16_t> http_port;
  bool start_on_boot = true;

  // An object (members in any order) or an array of 3 to 6 members; nullopt when
  // unreadable, also for an id that is not 32 lower-case hex digits.
  static std::optional<LocalDbRecord> from_json(const Json& v);
  // The reply form: the six members in declaration order, "httpPort" null when none.
  lib::ReplyJson to_reply() const;
  // The stored form (members in name order, as the store keeps objects).
  Json to_store() const;
  bool operator==(const LocalDbRecord&) const = default;
};

struct LocalDbView {
  LocalDbRecord record;
  bool running = false;
  std::optional<std::uint16_t> live_port;

  static LocalDbView from_record(LocalDbRecord record, bool running, std::optional<std::uint16_t> live_port);
  lib::ReplyJson to_reply() const;
};

// True for 32 lower-case hexadecimal digits: the only ids that name a file.
bool is_valid_id(std::string_view id);
// "localdb:" and the id: the database's profile and the key of its loopback server.
std::string handle_of(std::string_view id);

// The store file of the application data directory (shared with start-up).
common::Result<std::shared_ptr<lib::KvStore>> open_store(const lib::AppHandle& app);
// `<app data>/localdbs`, created when missing.
common::Result<std::filesystem::path> local_dbs_dir(const lib::AppHandle& app);
// The one file of a database: `<dir>/<id>.sqlite`.
std::filesystem::path db_file(const std::filesystem::path& dir, std::string_view id);

// The readable records of the stored value, in stored order.
std::vector<LocalDbRecord> records_from_store(const std::optional<Json>& value);
// In place on the stored list (absent or null: a new list): replaces the first element of
// the record's id, else appends (only when `append`); other elements stay verbatim. A value
// that is not a list is refused with kRegistryNotAList. Returns whether an element of the
// id was there.
common::Result<bool> upsert_record(Json& list, const LocalDbRecord& record, bool append = true);
// Removes every element of the id; other elements stay verbatim.
common::Status remove_record(Json& list, std::string_view id);

// One read-change-write of "localDatabases" under the store's lock, then a save; a refused
// change or a failed save gives "save registry: {}".
common::Status change_registry(lib::KvStore& store, const std::function<common::Status(Json& list)>& change);

void register_commands(lib::CommandTable& table);

}  // namespace quorvane::commands::local_db
