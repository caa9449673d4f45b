/*
 * Keeps the registry of local databases, a JSON list in the app's key-value store, and runs the
 * commands that create, list and delete them. Reading turns list elements into LocalDbRecord and
 * passes over those it cannot read; writing edits the raw JSON by id, so such elements survive.
 * Creating fills the database file first and records it afterwards, and takes the file back if
 * recording fails. Deleting goes the other way: stop the server, close the database, remove the
 * files, drop the record. Create and delete hold the change lock of the id while they work.
 */
#include "src/commands/local_db/local_db.h"

#include <array>
#include <map>
#include <system_error>

#include "common/ids/uuid.h"
#include "common/json/record.h"
#include "common/json/unexpected.h"
#include "engine/actions/create_table/request.h"
#include "engine/server/router.h"
#include "src/commands/local_db/create_init.h"
#include "src/dynamo/db_manager.h"
#include "src/dynamo/http_expose.h"
#include "src/dynamo/resolve.h"
#include "src/dynamo/service.h"
#include "src/lib/app_handle.h"
#include "src/lib/file_io.h"
#include "src/lib/json_read.h"
#include "src/lib/os_error.h"
#include "src/lib/runtime.h"

namespace quorvane::commands::local_db {

namespace {

namespace asio = boost::asio;
using dynamo::fill;

// Must stay in the order of SandboxMode: to_string uses the mode as an index and read_mode casts
// the index back.
constexpr std::array<std::string_view, 3> kModeNames = {"off", "native", "http"};

const char* const kId = "id";
const char* const kName = "name";
const char* const kPath = "path";
const char* const kMode = "mode";
const char* const kHttpPort = "httpPort";
const char* const kStartOnBoot = "startOnBoot";
const char* const kRunning = "running";
const char* const kLivePort = "livePort";
const char* const kSkippedLines = "skippedLines";
const char* const kWarnings = "warnings";
constexpr std::size_t kImportWarningsShown = 10;

std::optional<std::string> text(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

// A port: an integer 0..65535; null is none. The outer nullopt is unreadable.
std::optional<std::optional<std::uint16_t>> port_of(const Json& v) {
  // Null gives a filled outer optional with nothing inside, 8000 gives both, and -1, 70000, 80.5
  // or the string "80" give the outer nullopt, which makes from_json reject the record.
  if (v.is_null()) return std::optional<std::uint16_t>();
  if (v.is_number_unsigned() || v.is_number_integer()) {
    // is_number_integer is also true for unsigned values, so the second test narrows this to
    // signed ones before the sign is looked at.
    if (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() < 0) return std::nullopt;
    auto n = v.get<std::uint64_t>();
    if (n > 65535) return std::nullopt;
    return std::optional<std::uint16_t>(static_cast<std::uint16_t>(n));
  }
  return std::nullopt;
}

// The id that a stored element names (object member or first array element).
std::optional<std::string> element_id(const Json& e) {
  // Looks at the id and nothing else, so an element that from_json would reject for another member
  // can still be found, replaced or removed.
  if (e.is_object()) {
    auto it = e.find(kId);
    if (it != e.end()) return text(*it);
  } else if (e.is_array() && !e.empty()) {
    return text(e[0]);
  }
  return std::nullopt;
}

common::Result<Json*> list_of(Json& value) {
  // A registry that does not exist yet arrives as null and becomes an empty list in the caller's
  // value. Anything else that is not a list is an error, so unknown data is not overwritten.
  if (value.is_null()) value = Json::array();
  if (!value.is_array()) return common::Err{std::string(kRegistryNotAList)};
  return &value;
}

}  // namespace

std::string_view to_string(SandboxMode mode) { return kModeNames[static_cast<std::size_t>(mode)]; }

std::optional<SandboxMode> read_mode(const Json& v) {
  std::string name;
  // Two spellings are accepted, the plain string "http" and the object {"http": null}. Names must
  // match exactly, so "HTTP" is unreadable.
  if (v.is_string()) {
    name = v.get<std::string>();
  } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
    name = v.begin().key();
  } else {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < kModeNames.size(); ++i) {
    if (kModeNames[i] == name) return static_cast<SandboxMode>(i);
  }
  return std::nullopt;
}

// 32 lowercase hex digits, the form new_id makes from a UUID. An id that passes contains no slash
// or dot, which matters because db_file turns it into a file name.
bool is_valid_id(std::string_view id) {
  if (id.size() != 32) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The HTTP servers know a database by this prefixed handle, while DbManager takes the bare id.
// Mixing the two up would simply find nothing.
std::string handle_of(std::string_view id) { return std::string(dynamo::kLocalDbPrefix) + std::string(id); }

std::optional<LocalDbRecord> LocalDbRecord::from_json(const Json& v) {
  // The members in table order, each present or not.
  std::array<const Json*, 6> m{};
  if (v.is_object()) {
    for (const char* key : {kId, kName, kPath, kMode, kHttpPort, kStartOnBoot}) {
      // These positions are also the order of the array form, so both forms fill m alike. A new
      // member has to be added here, in the key list and in the size of m.
      static const std::map<std::string_view, std::size_t> index = {{kId, 0},   {kName, 1},     {kPath, 2},
                                                                   {kMode, 3}, {kHttpPort, 4}, {kStartOnBoot, 5}};
      auto it = v.find(key);
      // Pointers into v, not copies; they are used only within this call, while v is alive.
      if (it != v.end()) m[index.at(key)] = &*it;
    }
  } else if (v.is_array()) {
    // The last three members may be left off at the end. An array of id, name, path and "http" is
    // a record in http mode with no port and the default start_on_boot.
    if (v.size() < 3 || v.size() > 6) return std::nullopt;
    for (std::size_t i = 0; i < v.size(); ++i) m[i] = &v[i];
  } else {
    return std::nullopt;
  }
  LocalDbRecord r;
  for (std::size_t i = 0; i < 3; ++i) {
    // Id, name and path are required. This can only strike in the object form, since a shorter
    // array was refused above.
    if (!m[i]) return std::nullopt;
  }
  auto id = text(*m[0]);
  auto name = text(*m[1]);
  auto path = text(*m[2]);
  if (!id || !name || !path || !is_valid_id(*id)) return std::nullopt;
  r.id = std::move(*id);
  r.name = std::move(*name);
  r.path = std::move(*path);
  if (m[3]) {
    auto mode = read_mode(*m[3]);
    if (!mode) return std::nullopt;
    r.mode = *mode;
  }
  // A null port is readable and means none, which is how to_reply writes a missing port. A null
  // mode or startOnBoot makes the whole record unreadable.
  if (m[4]) {
    auto port = port_of(*m[4]);
    if (!port) return std::nullopt;
    r.http_port = *port;
  }
  if (m[5]) {
    if (!m[5]->is_boolean()) return std::nullopt;
    r.start_on_boot = m[5]->get<bool>();
  }
  return r;
}

lib::ReplyJson LocalDbRecord::to_reply() const {
  lib::ReplyJson out = lib::ReplyJson::object();
  out[kId] = id;
  out[kName] = name;
  out[kPath] = path;
  out[kMode] = std::string(to_string(mode));
  // Written as null and not left out, so every record has the same members and from_json reads the
  // value back as no port.
  out[kHttpPort] = http_port ? lib::ReplyJson(*http_port) : lib::ReplyJson(nullptr);
  out[kStartOnBoot] = start_on_boot;
  return out;
}

// The reply form as a plain value, whose objects keep their members in name order.
Json LocalDbRecord::to_store() const { return Json(to_reply()); }

LocalDbView LocalDbView::from_record(LocalDbRecord record, bool running, std::optional<std::uint16_t> live_port) {
  return LocalDbView{std::move(record), running, live_port};
}

lib::ReplyJson LocalDbView::to_reply() const {
  lib::ReplyJson out = record.to_reply();
  out[kRunning] = running;
  out[kLivePort] = live_port ? lib::ReplyJson(*live_port) : lib::ReplyJson(nullptr);
  return out;
}

// Finding the data folder and opening the store fail with the same frame, so the user sees one
// message with the cause filled in.
common::Result<std::shared_ptr<lib::KvStore>> open_store(const lib::AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return common::Err{fill(kFailedToLoadStore, {dir.error()})};
  auto store = lib::KvStore::open(*dir / kStoreFileName);
  if (!store) return common::Err{fill(kFailedToLoadStore, {store.error()})};
  return std::move(store).value();
}

common::Result<std::filesystem::path> local_dbs_dir(const lib::AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return common::Err{fill(kAppDataDirFailed, {dir.error()})};
  std::filesystem::path folder = *dir / kLocalDbsFolder;
  // The user's databases are the user's alone: the folder (and a data folder made here) is
  // owner-only, and an older, wider one is narrowed.
  if (auto made = lib::ensure_private_dir(folder.native()); !made) {
    return common::Err{fill(kCreateLocalDbsDirFailed, {lib::os_error_text(made.error())})};
  }
  return folder;
}

std::filesystem::path db_file(const std::filesystem::path& dir, std::string_view id) {
  return dir / (std::string(id) + ".sqlite");
}

// An element that cannot be read is left out rather than failing the list, so one bad entry does
// not hide the other databases. A missing or non-list value gives no records.
std::vector<LocalDbRecord> records_from_store(const std::optional<Json>& value) {
  std::vector<LocalDbRecord> out;
  if (!value || !value->is_array()) return out;
  for (const Json& e : *value) {
    if (auto r = LocalDbRecord::from_json(e)) out.push_back(std::move(*r));
  }
  return out;
}

// Replaces the first element with this id where it stands, so the order of the list is kept, and
// returns true. Otherwise it returns false, whether or not it appended; with append false an
// unknown id changes nothing.
common::Result<bool> upsert_record(Json& value, const LocalDbRecord& record, bool append) {
  Json* list = QV_TRY(list_of(value));
  for (Json& e : *list) {
    if (element_id(e) == record.id) {
      e = record.to_store();
      return true;
    }
  }
  if (append) list->push_back(record.to_store());
  return false;
}

common::Status remove_record(Json& value, std::string_view id) {
  Json* list = QV_TRY(list_of(value));
  Json kept = Json::array();
  for (Json& e : *list) {
    // Drops every element with this id, duplicates included. An element without a readable id
    // compares unequal and is kept. An id that is not in the list leaves it as it was and is no
    // error.
    if (element_id(e) != id) kept.push_back(std::move(e));
  }
  *list = std::move(kept);
  return {};
}

common::Status change_registry(lib::KvStore& store, const std::function<common::Status(Json& list)>& change) {
  common::Status outcome;
  store.update([&](Json& object) {
    // The change works on a copy that is put back only if it succeeds, so a failed change leaves
    // the stored object as it was and nothing is saved.
    Json list = object.contains(kLocalDatabasesKey) ? object[std::string(kLocalDatabasesKey)] : Json();
    outcome = change(list);
    if (outcome) object[std::string(kLocalDatabasesKey)] = std::move(list);
  });
  if (!outcome) return common::Err{fill(kSaveRegistryFailed, {outcome.error()})};
  // Saving is a step of its own after the update. If it fails, memory already holds the new list,
  // and a caller that wants the old one must undo the change, as create_local_db does.
  if (auto saved = store.save(); !saved) return common::Err{fill(kSaveRegistryFailed, {saved.error()})};
  return {};
}

// ---- Commands --------------------------------------------------------------------------

namespace {

using Task = asio::awaitable<lib::CommandResult>;

// Borrowed pointers to the services a command needs. servers stays null unless it was asked for,
// so a command that passes false must not use it.
struct Services {
  lib::AppHandle* app = nullptr;
  dynamo::DbManager* dbs = nullptr;
  dynamo::http_expose::LocalHttpServers* servers = nullptr;

  static common::Result<Services> of(const lib::Invocation& inv, bool servers) {
    Services s;
    s.app = QV_TRY(inv.service<lib::AppHandle>());
    s.dbs = QV_TRY(inv.service<dynamo::DbManager>());
    if (servers) s.servers = QV_TRY(inv.service<dynamo::http_expose::LocalHttpServers>());
    return s;
  }
};

common::Result<std::string> new_id() {
  auto uuid = common::ids::new_v4();
  if (!uuid) return common::Err{uuid.error()};
  std::string out;
  for (char c : uuid->to_string()) {
    // The text form of a UUID has 36 characters; without its four dashes 32 are left, the length
    // is_valid_id asks for.
    if (c != '-') out.push_back(c);
  }
  return out;
}

Task list_local_dbs(lib::Invocation inv) {
  auto s = Services::of(inv, true);
  if (!s) co_return common::Err{s.error()};
  auto store = open_store(*s->app);
  if (!store) co_return common::Err{store.error()};
  auto records = records_from_store((*store)->get(std::string(kLocalDatabasesKey)));
  std::map<std::string, std::uint16_t> ports;
  // Keyed by handle and looked up below through handle_of, so each record finds its port without
  // walking the server list again.
  for (auto& [handle, port] : s->servers->active_ports()) ports.emplace(handle, port);
  lib::ReplyJson out = lib::ReplyJson::array();
  for (auto& r : records) {
    auto it = ports.find(handle_of(r.id));
    std::optional<std::uint16_t> live;
    if (it != ports.end()) live = it->second;
    // Running is derived from the live port: a database served on 8001 answers running true and
    // livePort 8001, one without a server false and null. The stored mode does not count. The
    // record is moved here, after its id was used for the lookup.
    out.push_back(LocalDbView::from_record(std::move(r), live.has_value(), live).to_reply());
  }
  co_return out;
}

// The invocation is taken by value, so the coroutine's frame owns it and it is still valid after
// each co_await.
Task delete_local_db(lib::Invocation inv) {
  auto id = inv.arg<std::string>("id");
  if (!id) co_return common::Err{id.error()};
  auto s = Services::of(inv, true);
  if (!s) co_return common::Err{s.error()};
  // Held until the coroutine ends, so no other change to this id can come between closing the
  // database, removing its files and dropping its record.
  auto guard = co_await s->dbs->lock_changes(*id);
  (void)s->servers->stop(handle_of(*id));
  (void)s->dbs->close(*id);
  auto store = open_store(*s->app);
  if (!store) co_return common::Err{store.error()};
  auto records = records_from_store((*store)->get(std::string(kLocalDatabasesKey)));
  bool has_record = false;
  for (const auto& r : records) has_record = has_record || r.id == *id;
  // Only the program's own file of a well-formed id, never the stored "path".
  // (No declarations inside the conditions: GCC 12 destroys those twice across a co_await.)
  std::optional<std::filesystem::path> file;
  // An id without a readable record removes no files, but the command still goes on to
  // remove_record, which also drops elements that from_json cannot read.
  if (has_record && is_valid_id(*id)) {
    auto dir = local_dbs_dir(*s->app);
    if (dir) file = db_file(*dir, *id);
  }
  if (file) {
    // Removing files blocks, so it runs away from the thread that drives the coroutines. The path
    // is copied into the job.
    auto job = inv.runtime().run_blocking([f = *file] { dynamo::remove_database_files(f); });
    co_await std::move(job);
  }
  // Deleting an id that is not in the list succeeds as well and answers null, so the command can
  // be repeated.
  auto saved = change_registry(**store, [&](Json& list) { return remove_record(list, *id); });
  if (!saved) co_return common::Err{saved.error()};
  co_return lib::ReplyJson(nullptr);
}

Task create_local_db(lib::Invocation inv) {
  auto name = inv.arg<std::string>("name");
  if (!name) co_return common::Err{name.error()};
  // Arguments, services, id and path are all settled before anything is created, so a failure up
  // to the lock needs no cleaning up.
  auto init = read_create_init(inv);
  if (!init) co_return common::Err{init.error()};
  auto s = Services::of(inv, false);
  if (!s) co_return common::Err{s.error()};
  lib::Runtime& rt = inv.runtime();

  auto id = new_id();
  if (!id) co_return common::Err{id.error()};
  auto dir = local_dbs_dir(*s->app);
  if (!dir) co_return common::Err{dir.error()};
  std::filesystem::path path = db_file(*dir, *id);
  // The path goes into the record and from there into JSON, which has to be UTF-8, so another path
  // is refused before a file exists under it.
  if (!tessaloy::server::is_valid_utf8(path.native())) co_return common::Err{std::string(kNonUtf8Path)};
  auto guard = co_await s->dbs->lock_changes(*id);

  common::Status initialised;
  std::optional<dynamo::ImportReport> imported;
  if (init->kind == CreateInit::Kind::Empty) {
    // The job may capture by reference, because the coroutine waits for it and its frame keeps id,
    // path and s alive meanwhile.
    auto job = rt.run_blocking([&] { return s->dbs->create_empty(*id, path, {}); });
    auto created = co_await std::move(job);
    if (!created) initialised = common::Err{std::move(created).error()};
  } else if (init->kind == CreateInit::Kind::Clone) {
    auto source_task = dynamo::resolve_service_with_manager(rt, std::nullopt, *s->dbs, init->source_profile);
    auto source = co_await std::move(source_task);
    // The source is resolved before the new database is touched, so an unknown profile leaves
    // nothing behind.
    if (!source) co_return common::Err{source.error()};
    auto clone_task =
        dynamo::clone_from_aws(*s->dbs, rt, *id, path, *source, init->source_table, init->sample_limit);
    initialised = co_await std::move(clone_task);
  } else {
    auto import_task = dynamo::import_from_file(*s->dbs, rt, *id, path, init->source_dir, init->schema_path);
    auto report = co_await std::move(import_task);
    // A report is kept for imports alone; further down its presence decides whether the reply
    // tells of skipped lines.
    if (report) imported = std::move(report).value();
    else initialised = common::Err{std::move(report).error()};
  }
  // Nothing is removed here: a failed clone or import has to take back its own files, which the
  // tests check by looking for an empty folder.
  if (!initialised) co_return common::Err{initialised.error()};

  LocalDbRecord record;
  // Only id, name and path are set; mode, port and start_on_boot keep the defaults of
  // LocalDbRecord until another command changes them.
  record.id = *id;
  record.name = std::move(*name);
  record.path = path.native();
  // A database that cannot be recorded would be an orphan file: it is taken back.
  auto forget = [&](std::string failure) -> lib::CommandResult {
    (void)s->dbs->close(record.id);
    // Comes after the close, so the files are not removed from under an open database.
    dynamo::remove_database_files(path);
    return common::Err{std::move(failure)};
  };
  auto store = open_store(*s->app);
  if (!store) co_return forget(store.error());
  auto saved = change_registry(**store, [&](Json& list) -> common::Status {
    auto r = upsert_record(list, record);
    if (!r) return common::Err{r.error()};
    return {};
  });
  if (!saved) {
    // The change may be in the store's memory while the file kept the old list.
    (*store)->update([&](Json& object) {
      auto it = object.find(kLocalDatabasesKey);
      // No save follows, because the file still has the old list. Without this step the next
      // successful save of the store would write a record whose database has been removed.
      if (it != object.end() && it->is_array()) (void)remove_record(*it, record.id);
    });
    co_return forget(saved.error());
  }
  // A new empty or cloned database answers with the record alone; the two members below are added
  // only after an import.
  lib::ReplyJson reply = record.to_reply();
  if (imported) {
    // What the importer left out, as tessaloy-import reports it: the count and the first
    // warnings, so the dialog can say the database is not a full copy.
    reply[kSkippedLines] = imported->skipped_lines;
    lib::ReplyJson warnings = lib::ReplyJson::array();
    // Stops at the end of the list or at the tenth warning, whichever comes first, while the count
    // above stays complete: 12 skipped lines answer 12 with ten warnings.
    for (std::size_t i = 0; i < imported->warnings.size() && i < kImportWarningsShown; ++i) {
      warnings.push_back(imported->warnings[i]);
    }
    reply[kWarnings] = std::move(warnings);
  }
  co_return reply;
}

}  // namespace

void register_commands(lib::CommandTable& table) {
  // The names are what a caller invokes, as the tests do, so renaming one breaks its callers
  // without a compile error.
  table.add_async("create_local_db", &create_local_db);
  table.add_async("list_local_dbs", &list_local_dbs);
  table.add_async("delete_local_db", &delete_local_db);
}

}  // namespace quorvane::commands::local_db
