/*
 * Changes how a local database is run and whether it is served over loopback HTTP. A record change
 * goes through begin_change(), which takes the id's lock and then reads the record; the command
 * alters that copy, persist() writes it over the stored element, and view() adds the live server
 * state for the reply. The lock lives in the Change, so it is held until after the save.
 * suggest_expose_port() changes nothing and takes no lock.
 */
#include "src/commands/http_expose/http_expose.h"

#include <array>
#include <span>

#include "common/json/unexpected.h"
#include "src/dynamo/service.h"
#include "src/lib/app_handle.h"
#include "src/lib/json_read.h"
#include "src/lib/runtime.h"

namespace quorvane::commands::http_expose {

namespace {

namespace asio = boost::asio;
using dynamo::fill;
using dynamo::http_expose::LocalHttpServers;
using local_db::Json;
using local_db::SandboxMode;
using Task = asio::awaitable<lib::CommandResult>;

// The unknown variant message lists the names in this order; they have to agree with what
// local_db::read_mode accepts.
constexpr std::array<std::string_view, 3> kModeVariants = {"off", "native", "http"};
constexpr std::string_view kModeEnum = "enum SandboxMode";

// What the exposure commands work on, bound when they are registered.
struct Services {
  // Plain pointers, copied into the bound commands: the three objects must outlive any call of
  // those commands.
  lib::AppHandle* app = nullptr;
  dynamo::DbManager* dbs = nullptr;
  LocalHttpServers* servers = nullptr;
};

// One change of a record: the services, the id's change lock held, the store and the
// record as stored.
struct Change {
  Services s;
  dynamo::DbManager::ChangeGuard guard;
  std::shared_ptr<lib::KvStore> store;
  LocalDbRecord record;
};

asio::awaitable<common::Result<Change>> begin_change(Services s, std::string id) {
  // The lock comes before the read. A record read earlier could be changed by another command
  // while this one waits, and the save would then undo that change.
  auto guard = co_await s.dbs->lock_changes(id);
  auto store = local_db::open_store(*s.app);
  if (!store) co_return common::Err{store.error()};
  auto record = find_record(**store, id);
  if (!record) co_return common::Err{record.error()};
  co_return Change{s, std::move(guard), std::move(*store), std::move(*record)};
}

common::Result<SandboxMode> mode_arg(const lib::Invocation& inv) {
  // Taken as raw JSON so that the refusal can tell an unknown string, such as "HTTP", from a value
  // of another type.
  auto raw = inv.arg<Json>("mode");
  if (!raw) return common::Err{raw.error()};
  if (auto mode = local_db::read_mode(*raw)) return *mode;
  std::string reason = raw->is_string()
                           ? common::json::unknown_variant_text(raw->get<std::string>(),
                                                                std::span<const std::string_view>(kModeVariants))
                           : lib::json_read::invalid_type(*raw, kModeEnum);
  return common::Err{lib::invalid_args_text("mode", inv.command(), reason)};
}

Task set_sandbox_run_mode(Services services, lib::Invocation inv) {
  auto id = inv.arg<std::string>("id");
  if (!id) co_return common::Err{id.error()};
  auto mode = mode_arg(inv);
  if (!mode) co_return common::Err{mode.error()};
  auto port = inv.opt<std::uint16_t>("port");
  if (!port) co_return common::Err{port.error()};
  // The arguments are read before this point, so a malformed call fails without waiting for the
  // lock or stopping the server.
  auto change = co_await begin_change(services, *id);
  if (!change) co_return common::Err{change.error()};
  Services* s = &change->s;
  LocalDbRecord* record = &change->record;
  lib::KvStore* store = change->store.get();
  const std::string handle = local_db::handle_of(*id);
  // Done in every mode, even from http to http, so that the new server can bind the port the old
  // one held.
  if (auto stopped = s->servers->stop(handle); !stopped) co_return common::Err{stopped.error()};

  lib::Runtime& rt = inv.runtime();
  switch (*mode) {
    case SandboxMode::Off:
      (void)s->dbs->close(*id);
      record->mode = SandboxMode::Off;
      break;
    case SandboxMode::Native:
    case SandboxMode::Http: {
      auto dir = local_db::local_dbs_dir(*s->app);
      if (!dir) co_return common::Err{dir.error()};
      // Opening blocks, so it goes through run_blocking. The lambda may hold references because
      // the coroutine frame keeps these locals until the await is over.
      auto job = rt.run_blocking([&] { return ensure_open(*s->dbs, *dir, *record); });
      auto opened = co_await std::move(job);
      if (!opened) co_return common::Err{opened.error()};
      if (*mode == SandboxMode::Native) {
        record->mode = SandboxMode::Native;
        break;
      }
      auto db = resolve_sandbox_handle(*s->dbs, *id);
      if (!db) co_return common::Err{db.error()};
      auto chosen = choose_expose_port(*port, *record, *s->servers);
      if (!chosen) co_return common::Err{chosen.error()};
      auto start_task = s->servers->start(handle, *db, *chosen);
      auto bound = co_await std::move(start_task);
      if (!bound) co_return common::Err{bound.error()};
      record->mode = SandboxMode::Http;
      // The record takes the port really bound, so a request for 0 saves the one the system
      // picked. A failed start returns before this and leaves the stored record alone.
      record->http_port = *bound;
      break;
    }
  }
  if (auto saved = persist(*store, *record); !saved) {
    // Gone from the registry meanwhile: nothing of it may keep running.
    if (saved.error() == fill(dynamo::kNoLocalDatabase, {*id})) {
      (void)s->servers->stop(handle);
      (void)s->dbs->close(*id);
    }
    co_return common::Err{saved.error()};
  }
  co_return view(*record, *s->servers).to_reply();
}

Task set_sandbox_start_on_boot(Services services, lib::Invocation inv) {
  auto id = inv.arg<std::string>("id");
  if (!id) co_return common::Err{id.error()};
  auto enabled = inv.arg<bool>("enabled");
  if (!enabled) co_return common::Err{enabled.error()};
  auto change = co_await begin_change(services, *id);
  if (!change) co_return common::Err{change.error()};
  change->record.start_on_boot = *enabled;
  if (auto saved = persist(*change->store, change->record); !saved) co_return common::Err{saved.error()};
  co_return view(change->record, *change->s.servers).to_reply();
}

Task suggest_expose_port(const LocalHttpServers& servers, lib::Invocation inv) {
  auto port = dynamo::http_expose::suggest_expose_port(servers.active_ports());
  if (!port) co_return common::Err{std::string(kNoFreePort)};
  co_return lib::ReplyJson(*port);
}

}  // namespace

common::Result<LocalDbRecord> find_record(lib::KvStore& store, const std::string& id) {
  for (auto& r : local_db::records_from_store(store.get(std::string(local_db::kLocalDatabasesKey)))) {
    if (r.id == id) return std::move(r);
  }
  return common::Err{fill(dynamo::kNoLocalDatabase, {id})};
}

common::Status ensure_open(dynamo::DbManager& dbs, const std::filesystem::path& localdbs_dir,
                           const LocalDbRecord& record) {
  // Check and open are two steps; set_sandbox_run_mode calls this under the id's change lock, so
  // no other change of that id comes between them.
  if (dbs.get(record.id)) return {};
  // Stored records carry well-formed ids only, so the file is always inside localdbs.
  auto opened = dbs.open(record.id, local_db::db_file(localdbs_dir, record.id));
  if (!opened) return common::Err{std::move(opened).error()};
  return {};
}

common::Result<dynamo::DbHandle> resolve_sandbox_handle(const dynamo::DbManager& dbs, const std::string& id) {
  auto db = dbs.get(id);
  if (!db) return common::Err{fill(kNotOpenSandbox, {id})};
  return db;
}

common::Result<std::uint16_t> choose_expose_port(std::optional<std::uint16_t> port, const LocalDbRecord& record,
                                                 const LocalHttpServers& servers) {
  // This tests presence, not value, so an explicit 0 is passed on instead of falling back to the
  // saved port.
  if (port) return *port;
  if (record.http_port) return *record.http_port;
  if (auto suggested = dynamo::http_expose::suggest_expose_port(servers.active_ports())) return *suggested;
  return common::Err{std::string(kNoFreePort)};
}

LocalDbView view(const LocalDbRecord& record, const LocalHttpServers& servers) {
  // Running state and live port come from the servers, not from the record: a record in http mode
  // whose server has ended shows as not running.
  auto status = servers.status(local_db::handle_of(record.id));
  return LocalDbView::from_record(record, status.running, status.port);
}

common::Status persist(lib::KvStore& store, const LocalDbRecord& record) {
  bool found = false;
  auto saved = local_db::change_registry(store, [&](Json& list) -> common::Status {
    // Without append a missing element is not added, so a deleted record stays deleted. The
    // callback still succeeds then, and found carries the outcome out to the check below.
    auto r = local_db::upsert_record(list, record, /*append=*/false);
    if (!r) return common::Err{r.error()};
    found = *r;
    return {};
  });
  if (!saved) return saved;
  if (!found) return common::Err{fill(dynamo::kNoLocalDatabase, {record.id})};
  return {};
}

void register_commands(lib::CommandTable& table, lib::AppHandle& app, dynamo::DbManager& dbs,
                       dynamo::http_expose::LocalHttpServers& servers) {
  const Services s{&app, &dbs, &servers};
  table.add_async("set_sandbox_run_mode", std::bind_front(&set_sandbox_run_mode, s));
  table.add_async("set_sandbox_start_on_boot", std::bind_front(&set_sandbox_start_on_boot, s));
  table.add_async("suggest_expose_port", std::bind_front(&suggest_expose_port, std::cref(servers)));
}

}  // namespace quorvane::commands::http_expose
