/*
 * Keeps the registry of open local databases and fills new ones from an AWS table or an import
 * directory. One mutex guards two maps, id to handle and normalized path to id, which must change
 * together. open and create both pass through open_guarded, which locks, and open_locked, which
 * checks or creates the file and registers the result. The clone and import coroutines run
 * blocking work on the runtime's pool and, when filling fails, use abandon to close the database
 * and delete its files. lock_changes is separate: it serialises work per id, and neither coroutine
 * takes it itself.
 */
#include "src/dynamo/db_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <boost/asio/this_coro.hpp>

#include "common/fs/private_file.h"
#include "engine/actions/create_table/request.h"
#include "engine/database.h"
#include "engine/database_records.h"
#include "engine/server/router.h"
#include "engine/import/import.h"
#include "src/dynamo/local/ops.h"
#include "src/dynamo/local/schema.h"
#include "src/dynamo/service.h"
#include "src/lib/async_semaphore.h"
#include "src/lib/os_error.h"
#include "src/lib/runtime.h"

namespace quorvane::dynamo {

namespace {

using tessaloy::actions::create_table::CreateTableRequest;

constexpr char kSqliteMagic[] = "SQLite format 3";  // 16 bytes with its NUL
// Once an open has failed with an exception, the registry refuses further changes.
constexpr std::string_view kDbManagerPoisoned = "DbManager lock poisoned";

// Why an existing file cannot be a local database, before the engine sees it (the engine
// would call a foreign file "encrypted" and open a read-only one that then refuses writes).
// A file that lets others in is narrowed to its owner on the way.
common::Status check_existing_file(const std::filesystem::path& path) {
  const std::string& file = path.native();
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) return common::Err{fill(kDbFileMissing, {file})};
    return common::Err{fill(kDbFileUnusable, {file, lib::os_error_text(errno)})};
  }
  // Must come before the open below: opening a FIFO for reading would block until a writer
  // appears, here with the registry locked.
  if (!S_ISREG(st.st_mode)) return common::Err{fill(kDbFileNotSqlite, {file})};
  // No owner write bit counts as read-only even where access() would let the superuser in.
  if ((st.st_mode & S_IWUSR) == 0) return common::Err{fill(kDbFileReadOnly, {file})};
  if (::access(file.c_str(), R_OK | W_OK) != 0) {
    if (errno == EACCES || errno == EROFS || errno == EPERM) return common::Err{fill(kDbFileReadOnly, {file})};
    return common::Err{fill(kDbFileUnusable, {file, lib::os_error_text(errno)})};
  }
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return common::Err{fill(kDbFileUnusable, {file, lib::os_error_text(errno)})};
  char head[sizeof kSqliteMagic] = {};
  // A failed read gives -1 and a file of 5 bytes gives 5. Both differ from 0 and 16, so both are
  // reported as not SQLite.
  ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  // An empty file is an empty database to SQLite; anything else starts with the magic.
  if (n != 0 && (n != static_cast<ssize_t>(sizeof head) || std::memcmp(head, kSqliteMagic, sizeof head) != 0)) {
    return common::Err{fill(kDbFileNotSqlite, {file})};
  }
  // Runs after the magic check, so the mode of a foreign file is left alone. Mode 0644 becomes
  // 0600. The companions may not exist, and a failed chmod does not stop the open.
  if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid()) {
    (void)::chmod(file.c_str(), st.st_mode & 0700);
    for (const char* suffix : {"-wal", "-shm"}) (void)::chmod((file + suffix).c_str(), 0600);
  }
  return {};
}

}  // namespace

// Works on the text alone, so symbolic links and ".." are not resolved. Repeated slashes, a
// trailing slash and inner "." parts vanish: "/a//b/./c/" gives "/a/b/c" and "//" gives "/". Two
// spellings with one key count as the same file in paths_.
std::string normalized_path_key(const std::filesystem::path& path) {
  const std::string& text = path.native();
  std::string out;
  bool absolute = !text.empty() && text[0] == '/';
  std::size_t i = 0;
  bool first = true;
  while (i <= text.size()) {
    std::size_t end = text.find('/', i);
    if (end == std::string::npos) end = text.size();
    std::string_view part(text.data() + i, end - i);
    // A "." at the start of a relative path is kept, so "./a" and "a" have different keys, while
    // "a/./b" becomes "a/b".
    bool leading_dot = first && !absolute && part == ".";
    if (!part.empty() && (part != "." || leading_dot)) {
      if (!out.empty() || absolute) out.push_back('/');
      out.append(part);
    }
    if (!part.empty()) first = false;
    i = end + 1;
  }
  if (out.empty() && absolute) out = "/";
  return out;
}

// Errors, a missing file among them, are ignored, so this can run after a partly failed creation.
void remove_database_files(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::remove(file, ec);
  for (const char* suffix : {"-wal", "-shm"}) {
    std::filesystem::path companion = file;
    // Appends to the file name, "x.db" to "x.db-wal"; the /= operator would make the suffix a path
    // component.
    companion += suffix;
    std::filesystem::remove(companion, ec);
  }
}

// Null stands both for an unknown id and for a registry that refuses work after an exception.
DbHandle DbManager::get(const std::string& id) const {
  std::lock_guard lock(mu_);
  if (poisoned_) return nullptr;
  auto it = databases_.find(id);
  return it == databases_.end() ? nullptr : it->second;
}

common::Result<DbHandle> DbManager::open(const std::string& id, const std::optional<std::filesystem::path>& path) {
  return open_guarded(id, path, FileMode::Existing);
}

common::Result<DbHandle> DbManager::create(const std::string& id, const std::filesystem::path& path) {
  return open_guarded(id, path, FileMode::New);
}

// Holds the mutex for the whole open, so two callers cannot both pass the id and path checks. An
// exception may strike between the two map insertions and leave them out of step, so from then on
// get returns null and open, create and close refuse.
common::Result<DbHandle> DbManager::open_guarded(const std::string& id,
                                                 const std::optional<std::filesystem::path>& path, FileMode mode) {
  std::lock_guard lock(mu_);
  if (poisoned_) return common::Err{std::string(kDbManagerPoisoned)};
  try {
    return open_locked(id, path, mode);
  } catch (const std::exception&) {
    poisoned_ = true;
    return common::Err{std::string(kDbManagerPoisoned)};
  }
}

// Needs mu_ held. Nothing is registered until the engine has opened the database, so an error
// return leaves both maps as they were. Without a path the database is in memory, the mode has no
// effect and paths_ gets no entry.
common::Result<DbHandle> DbManager::open_locked(const std::string& id,
                                                const std::optional<std::filesystem::path>& path, FileMode mode) {
  static constexpr std::string_view kAlreadyOpen = "A local database with id '{}' is already open";
  static constexpr std::string_view kFileAlreadyOpen = "Database file {} is already open under id '{}'";
  static constexpr std::string_view kNonUtf8DbPath = "Non-UTF8 database path";

  if (databases_.count(id)) return common::Err{fill(kAlreadyOpen, {id})};
  std::optional<std::string> key;
  if (path) {
    key = normalized_path_key(*path);
    // A file registered under the same key is refused here, before check_existing_file would open
    // and close it. On POSIX, closing any descriptor of a file drops the process's record locks on
    // it.
    if (auto it = paths_.find(*key); it != paths_.end()) {
      return common::Err{fill(kFileAlreadyOpen, {path->native(), it->second})};
    }
    if (!tessaloy::server::is_valid_utf8(path->native())) return common::Err{std::string(kNonUtf8DbPath)};
  }
  if (path && mode == FileMode::Existing) QV_TRY(check_existing_file(*path));
  // Creating the file first makes an existing one fail with EEXIST, so create cannot take over a
  // file already there. The engine then opens the new file as an empty database.
  if (path && mode == FileMode::New) {
    if (auto made = common::fs::create_private_file(path->native()); !made) {
      if (made.error() == EEXIST) return common::Err{fill(kDbFileExists, {path->native()})};
      return common::Err{fill(kDbFileUnusable, {path->native(), lib::os_error_text(made.error())})};
    }
  }
  auto db = path ? tessaloy::Database::open(path->native()) : tessaloy::Database::memory();
  if (!db) {
    // A new file that could not be made a database (a full disk) is not left behind.
    if (path && mode == FileMode::New) remove_database_files(*path);
    return common::Err{local::ops::map_err(db.error())};
  }
  auto handle = std::make_shared<tessaloy::Database>(std::move(db).value());
  databases_.emplace(id, handle);
  if (key) paths_.emplace(*key, id);
  return handle;
}

// Drops only the registry's share of the handle: whoever still holds a DbHandle keeps the database
// alive. The path entry goes too, or the file could not be opened again.
common::Status DbManager::close(const std::string& id) {
  std::lock_guard lock(mu_);
  if (poisoned_) return common::Err{std::string(kDbManagerPoisoned)};
  if (databases_.erase(id) == 0) return common::Err{fill(kNoLocalDatabase, {id})};
  for (auto it = paths_.begin(); it != paths_.end();) {
    it = it->second == id ? paths_.erase(it) : std::next(it);
  }
  return {};
}

// With a path the file must be new; without one the database is in memory. Tables are created in
// order, and the first refusal ends the call with the database still registered and the earlier
// tables in place, so cleaning up is the caller's task.
common::Result<DbHandle> DbManager::create_empty(const std::string& id,
                                                 const std::optional<std::filesystem::path>& path,
                                                 std::vector<CreateTableRequest> tables) {
  auto db = QV_TRY(path ? create(id, *path) : open(id, std::nullopt));
  for (auto& table : tables) {
    auto created = db->create_table(std::move(table));
    if (!created) return common::Err{local::ops::map_err(created.error())};
  }
  return db;
}

DbManager::ChangeGuard::~ChangeGuard() {
  // A guard that was moved from holds no semaphore and must not release a second time.
  if (s_) s_->release();
}

// Waits until no other guard for this id is alive. The semaphore has one permit, and the returned
// guard gives it back when destroyed.
boost::asio::awaitable<DbManager::ChangeGuard> DbManager::lock_changes(std::string id) {
  auto executor = co_await boost::asio::this_coro::executor;
  std::shared_ptr<lib::AsyncSemaphore> lock;
  {
    // The mutex covers only the map lookup and is released before the co_await, since a suspended
    // coroutine may resume on another thread, which may not unlock it.
    std::lock_guard guard(locks_mu_);
    auto& slot = change_locks_[id];
    if (!slot) slot = std::make_shared<lib::AsyncSemaphore>(executor, 1);
    lock = slot;
  }
  co_await lock->acquire();
  co_return ChangeGuard(std::move(lock));
}

namespace {

// Closes the new database and removes its file, then answers the failure text.
common::Status abandon(DbManager& manager, const std::string& id, const std::filesystem::path& path,
                       std::string failure) {
  (void)manager.close(id);
  // Comes after the close so that, if no other handle is left, the engine has let go of the files
  // before they are deleted.
  remove_database_files(path);
  return common::Err{std::move(failure)};
}

}  // namespace

// Copies one table's definition and items into a new database file. The manager, runtime and
// source are held by reference and must outlive the coroutine.
boost::asio::awaitable<common::Status> clone_from_aws(DbManager& manager, lib::Runtime& runtime, std::string id,
                                                      std::filesystem::path path, const DynamoService& source,
                                                      std::string source_table,
                                                      std::optional<std::int32_t> sample_limit) {
  static constexpr std::string_view kSourceNoTable = "source describe returned no table";

  // The description is fetched and converted before any file is made, so a failure up to that
  // point leaves nothing to clean up.
  auto describe_task = source.describe_table_raw(source_table);
  auto described = co_await std::move(describe_task);
  if (!described) co_return common::Err{std::move(described).error()};
  const Value* table = nullptr;
  if (described->is_object()) {
    auto it = described->find("Table");
    if (it != described->end() && it->is_object()) table = &*it;
  }
  if (!table) co_return common::Err{std::string(kSourceNoTable)};
  auto request = local::schema::aws_table_to_create_request(*table);
  if (!request) co_return common::Err{std::move(request).error()};

  std::vector<CreateTableRequest> tables;
  tables.push_back(std::move(*request));
  // Captures locals by reference, which works because the coroutine awaits the job while they are
  // still alive.
  auto create_job = runtime.run_blocking([&] { return manager.create_empty(id, path, std::move(tables)); });
  auto created = co_await std::move(create_job);
  if (!created) {
    // A refused table leaves a registered, empty database behind; one whose open failed
    // never registered (and an existing file of another id is not ours to remove).
    if (manager.get(id)) co_return abandon(manager, id, path, std::move(created).error());
    co_return common::Err{std::move(created).error()};
  }

  std::optional<std::string> failure;
  {
    // Lives in this inner block so that the coroutine's own handle is gone before abandon closes
    // the database and removes its files.
    DbHandle db = std::move(created).value();
    std::uint64_t written = 0;
    std::optional<StartKey> start;
    while (!failure) {
      ScanArgs args;
      args.table = source_table;
      args.limit = sample_limit;
      args.exclusive_start_key = std::move(start);
      // Moving from an optional leaves it engaged, so it is cleared by hand.
      start.reset();
      auto scan_task = source.scan(std::move(args));
      auto page = co_await std::move(scan_task);
      if (!page) {
        failure = std::move(page).error();
        break;
      }
      // Only what the sample still allows, then one write per item, all on one pool task.
      std::vector<Item> items = std::move(page->typed_items);
      if (sample_limit) {
        // With a limit of 10, nothing written and a page of 12, the page is cut to 10. Taking the
        // smaller of limit and written first keeps the unsigned subtraction from wrapping. A
        // negative limit turns into a huge number and cuts nothing.
        const auto limit = static_cast<std::uint64_t>(static_cast<std::int64_t>(*sample_limit));
        if (items.size() > limit - std::min<std::uint64_t>(limit, written)) {
          items.resize(limit - std::min<std::uint64_t>(limit, written));
        }
      }
      std::string table_name = source_table;
      // The job owns its share of the handle, the table name and the items. The first refused item
      // ends the batch; those before it stay written until abandon deletes the file.
      auto write_job = local::ops::run_engine<std::uint64_t>(
          runtime, [db, table_name, items = std::move(items)]() mutable -> tessaloy::errors::Result<std::uint64_t> {
            std::uint64_t n = 0;
            for (Item& item : items) {
              tessaloy::PutItemRequest put;
              put.table_name = table_name;
              put.item = std::move(item);
              auto r = db->put_item(std::move(put));
              if (!r) return common::Err{std::move(r).error()};
              ++n;
            }
            return n;
          });
      auto wrote = co_await std::move(write_job);
      if (!wrote) {
        failure = std::move(wrote).error();
        break;
      }
      written += *wrote;
      // A sample ends after one page, even a short one: a limit of 100 and a page of 40 give 40
      // items. Without a limit, the scan goes on until a page carries no last key.
      if (sample_limit || !page->last_evaluated_key_typed) break;
      start = StartKey::typed(std::move(*page->last_evaluated_key_typed));
    }
  }
  if (failure) co_return abandon(manager, id, path, std::move(*failure));
  co_return common::Status{};
}

// Fills a new database file from a source directory and a schema file, and reports the skipped
// lines and warnings.
boost::asio::awaitable<common::Result<ImportReport>> import_from_file(DbManager& manager, lib::Runtime& runtime,
                                                                      std::string id, std::filesystem::path path,
                                                                      std::filesystem::path source_dir,
                                                                      std::filesystem::path schema_path) {
  static constexpr std::string_view kImportTaskPanicked = "import task panicked: {}";

  // A refused create returns without abandon: the path may name a file that was there before, and
  // abandon would delete it.
  auto open_job = runtime.run_blocking([&] { return manager.create(id, path); });
  auto opened = co_await std::move(open_job);
  if (!opened) co_return common::Err{std::move(opened).error()};
  tessaloy::import::ImportCommand command;
  command.source_dir = std::move(source_dir);
  command.schema_path = std::move(schema_path);
  // Stays empty when the job throws, which tells an exception apart from an import that returned
  // an error.
  std::optional<common::Result<tessaloy::import::ImportSummary, tessaloy::import::ImportError>> outcome;
  std::string panic;
  try {
    auto job = runtime.run_blocking([db = std::move(opened).value(), command = std::move(command)]() mutable {
      return tessaloy::import::run_into(std::move(command), *db);
    });
    outcome.emplace(co_await std::move(job));
  } catch (const std::exception& e) {
    panic = e.what();
  } catch (...) {
    panic = "unknown failure";
  }
  // abandon answers with a Status, so its error is wrapped again for this function's result type.
  if (!outcome) co_return common::Err{abandon(manager, id, path, fill(kImportTaskPanicked, {panic})).error()};
  if (!*outcome) co_return common::Err{abandon(manager, id, path, outcome->error().message).error()};
  ImportReport report;
  report.skipped_lines = (*outcome)->total_skipped;
  report.warnings = std::move((*outcome)->warnings);
  co_return report;
}

}  // namespace quorvane::dynamo
