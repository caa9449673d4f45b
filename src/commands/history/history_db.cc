/*
 * Stores operation history in one SQLite table and turns its rows back into entries and JSON.
 * Opening first restricts the file's permissions, then creates the schema and adds the late error
 * column; the recovering form first probes the file and may move it aside. Each later operation
 * runs inside locked(), where it prepares, binds, steps and finalizes its statement before the
 * mutex is released. SQLite's message belongs to the connection, so it is copied under that same
 * lock and joined to the operation's prefix.
 */
#include "src/commands/history/history_db.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <limits>

#include "src/lib/file_io.h"
#include "src/lib/os_error.h"

namespace quorvane::commands::history {

namespace {

// Apart from the first two, which serve opening, and the prepare and bind ones, these prefixes are
// used twice: for failures SQLite reports, and as the fault prefix locked() puts before a thrown
// exception's text. Callers see the joined text as it is.
constexpr std::string_view kOpenFailed = "Failed to open history database: ";
constexpr std::string_view kSchemaFailed = "Failed to initialize history schema: ";
constexpr std::string_view kInsertFailed = "Failed to insert history entry: ";
constexpr std::string_view kPrepareFailed = "Failed to prepare query: ";
constexpr std::string_view kBindFailed = "Failed to query history: ";
constexpr std::string_view kReadRowFailed = "Failed to read row: ";
constexpr std::string_view kDeleteEntryFailed = "Failed to delete history entry: ";
constexpr std::string_view kDeleteProfileFailed = "Failed to delete history: ";
constexpr std::string_view kClearFailed = "Failed to clear history: ";

// Run at each open. IF NOT EXISTS leaves an existing table as it is, so a column added here would
// not reach older files. The error column is not in this text, so new files also get it from
// ensure_error_column.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS operation_history (
    id TEXT PRIMARY KEY,
    timestamp INTEGER NOT NULL,
    profile TEXT NOT NULL,
    table_name TEXT NOT NULL,
    operation_type TEXT NOT NULL,
    is_read INTEGER NOT NULL,
    duration_ms INTEGER NOT NULL,
    consumed_rcu REAL,
    consumed_wcu REAL,
    item_count INTEGER,
    scanned_count INTEGER,
    replay_params TEXT
);
CREATE INDEX IF NOT EXISTS idx_history_profile ON operation_history(profile);
CREATE INDEX IF NOT EXISTS idx_history_profile_table ON operation_history(profile, table_name);
CREATE INDEX IF NOT EXISTS idx_history_timestamp ON operation_history(timestamp DESC);
)sql";

// Added after the first release: files written before it gain the column, and their rows
// read as operations that succeeded.
constexpr const char* kHasErrorColumn =
    "SELECT 1 FROM pragma_table_info('operation_history') WHERE name = 'error'";
// Nullable and without a default, so existing rows hold NULL and read_entry returns them with no
// error.
constexpr const char* kAddErrorColumn = "ALTER TABLE operation_history ADD COLUMN error TEXT";


// A plain INSERT: an id already present violates the primary key and fails rather than replacing
// the row. The numbers ?1 to ?13 must match the indexes bound in HistoryDb::insert.
constexpr const char* kInsert =
    "INSERT INTO operation_history (id, timestamp, profile, table_name, operation_type, "
    "is_read, duration_ms, consumed_rcu, consumed_wcu, item_count, scanned_count, "
    "replay_params, error) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)";

// The column order is what read_entry relies on with its indexes 0 to 12. WHERE 1=1 lets query
// append each filter as " AND ..." without knowing whether it is the first.
constexpr const char* kSelect =
    "SELECT id, timestamp, profile, table_name, operation_type, is_read, duration_ms, "
    "consumed_rcu, consumed_wcu, item_count, scanned_count, replay_params, error "
    "FROM operation_history WHERE 1=1";

std::string with(std::string_view prefix, std::string_view cause) {
  std::string out(prefix);
  out.append(cause);
  return out;
}

// A prepared statement, finalized on every path out.
class Statement {
 public:
  Statement() = default;
  // Finalizing a null pointer does nothing, so an object whose prepare failed or was not called is
  // fine here.
  ~Statement() { sqlite3_finalize(stmt_); }
  // A copy would finalize the same statement twice.
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Call it once per object; a second call would overwrite stmt_ and leak the first statement. The
  // length passed includes the terminating NUL, which spares SQLite a copy of the text.
  int prepare(sqlite3* db, const std::string& sql) {
    return sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size() + 1), &stmt_,
                              nullptr);
  }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// Binds one text, integer, real or NULL; SQLite's result code.
int bind_text(sqlite3_stmt* s, int i, const std::string& v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes. Callers pass temporaries, such as the "%...%"
  // pattern and the JSON of the replay parameters, that are gone before the statement is stepped.
  return sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}
int bind_opt_real(sqlite3_stmt* s, int i, const std::optional<double>& v) {
  return v ? sqlite3_bind_double(s, i, *v) : sqlite3_bind_null(s, i);
}
int bind_opt_int(sqlite3_stmt* s, int i, const std::optional<std::int32_t>& v) {
  return v ? sqlite3_bind_int64(s, i, *v) : sqlite3_bind_null(s, i);
}

// SQLite stores signed 64-bit integers; a larger unsigned value cannot be kept as it is.
common::Status bind_u64(sqlite3_stmt* s, int i, std::uint64_t v) {
  // 9223372036854775807 is the largest value accepted; one more would turn negative in the cast
  // below, so it is refused with a message of its own.
  if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return common::Err{"integer " + std::to_string(v) + " at parameter " + std::to_string(i) +
                       " is out of SQLite's range"};
  }
  if (sqlite3_bind_int64(s, i, static_cast<std::int64_t>(v)) != SQLITE_OK) {
    // No text of its own: this tells the caller that the cause is in sqlite3_errmsg, where
    // insert's fail looks for it.
    return common::Err{std::string()};
  }
  return {};
}

// ---- reading a row ----

const char* type_name(int t) {
  switch (t) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

// Reads columns of the current row strictly. SQLite types values, not columns, and its column
// functions convert silently, so each method checks the stored type before fetching. The statement
// is borrowed, not finalized here.
class RowReader {
 public:
  explicit RowReader(sqlite3_stmt* s) : s_(s) {}

  common::Result<std::string> text(int i) const {
    if (sqlite3_column_type(s_, i) != SQLITE_TEXT) return common::Err{invalid_type(i)};
    // The text is fetched before its byte count, so the count belongs to the UTF-8 form. Using the
    // count keeps text with an embedded NUL whole.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, i));
    return std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(s_, i)));
  }
  common::Result<std::optional<std::string>> opt_text(int i) const {
    if (sqlite3_column_type(s_, i) == SQLITE_NULL) return std::optional<std::string>();
    auto t = text(i);
    if (!t) return common::Err{std::move(t).error()};
    return std::optional<std::string>(std::move(*t));
  }
  common::Result<std::int64_t> integer(int i) const {
    if (sqlite3_column_type(s_, i) != SQLITE_INTEGER) return common::Err{invalid_type(i)};
    return static_cast<std::int64_t>(sqlite3_column_int64(s_, i));
  }
  // Mirrors bind_u64: a negative number cannot have come from there and is refused, not wrapped
  // into a huge unsigned value.
  common::Result<std::uint64_t> u64(int i) const {
    auto v = integer(i);
    if (!v) return common::Err{std::move(v).error()};
    if (*v < 0) return common::Err{out_of_range(i, *v)};
    return static_cast<std::uint64_t>(*v);
  }
  common::Result<std::optional<std::int32_t>> opt_i32(int i) const {
    if (sqlite3_column_type(s_, i) == SQLITE_NULL) return std::optional<std::int32_t>();
    auto v = integer(i);
    if (!v) return common::Err{std::move(v).error()};
    // Checked before narrowing: 2147483648 becomes an error instead of -2147483648.
    if (*v < std::numeric_limits<std::int32_t>::min() ||
        *v > std::numeric_limits<std::int32_t>::max()) {
      return common::Err{out_of_range(i, *v)};
    }
    return std::optional<std::int32_t>(static_cast<std::int32_t>(*v));
  }
  common::Result<std::optional<double>> opt_real(int i) const {
    int t = sqlite3_column_type(s_, i);
    if (t == SQLITE_NULL) return std::optional<double>();
    if (t == SQLITE_FLOAT) return std::optional<double>(sqlite3_column_double(s_, i));
    // A whole number stored as an integer is accepted and widened, so 2 reads as 2.0. Text and
    // blobs are refused.
    if (t == SQLITE_INTEGER) {
      return std::optional<double>(static_cast<double>(sqlite3_column_int64(s_, i)));
    }
    return common::Err{invalid_type(i)};
  }

 private:
  // For text in the second column this gives "Invalid column type Text at index: 1, name:
  // timestamp".
  std::string invalid_type(int i) const {
    const char* name = sqlite3_column_name(s_, i);
    return std::string("Invalid column type ") + type_name(sqlite3_column_type(s_, i)) +
           " at index: " + std::to_string(i) + ", name: " + (name ? name : "");
  }
  static std::string out_of_range(int i, std::int64_t v) {
    return "Integer " + std::to_string(v) + " out of range at index " + std::to_string(i);
  }

  sqlite3_stmt* s_;
};

// The indexes follow the column list of kSelect; change both together. The first column that does
// not read ends the row with its error, and query then fails as a whole.
common::Result<OperationHistoryEntry> read_entry(sqlite3_stmt* s) {
  RowReader r(s);
  OperationHistoryEntry e;
  e.id = QV_TRY(r.text(0));
  e.timestamp = QV_TRY(r.u64(1));
  e.profile = QV_TRY(r.text(2));
  e.table_name = QV_TRY(r.text(3));
  e.operation_type = QV_TRY(r.text(4));
  e.is_read = QV_TRY(r.integer(5)) != 0;
  e.duration_ms = QV_TRY(r.u64(6));
  e.consumed_rcu = QV_TRY(r.opt_real(7));
  e.consumed_wcu = QV_TRY(r.opt_real(8));
  e.item_count = QV_TRY(r.opt_i32(9));
  e.scanned_count = QV_TRY(r.opt_i32(10));
  // Stored parameters that no longer read as a record do not cost the row.
  if (auto text = QV_TRY(r.opt_text(11))) {
    if (auto params = replay_params_from_text(*text)) e.replay_params = std::move(*params);
  }
  e.error = QV_TRY(r.opt_text(12));
  return e;
}

// Runs one statement without rows; SQLite's description on failure.
common::Status run_delete(sqlite3* db, const char* sql, const std::string* arg) {
  // A null arg means the SQL has no parameter. The error text is copied into a string before the
  // statement is finalized on return.
  Statement st;
  if (st.prepare(db, sql) != SQLITE_OK) return common::Err{std::string(sqlite3_errmsg(db))};
  if (arg && bind_text(st.get(), 1, *arg) != SQLITE_OK) {
    return common::Err{std::string(sqlite3_errmsg(db))};
  }
  // SQLITE_DONE comes back whether or not a row matched, which is why deleting something absent
  // succeeds.
  if (sqlite3_step(st.get()) != SQLITE_DONE) return common::Err{std::string(sqlite3_errmsg(db))};
  return {};
}

}  // namespace

common::json::OrderedValue OperationHistoryEntry::to_value() const {
  using common::json::OrderedValue;
  // Serves the plain optionals, which OrderedValue can take directly. The replay parameters have a
  // to_value of their own and are handled apart.
  auto opt = [](const auto& v) { return v ? OrderedValue(*v) : OrderedValue(); };
  return OrderedValue{{"id", id},
                      {"timestamp", timestamp},
                      {"profile", profile},
                      {"tableName", table_name},
                      {"operationType", operation_type},
                      {"isRead", is_read},
                      {"durationMs", duration_ms},
                      {"consumedRcu", opt(consumed_rcu)},
                      {"consumedWcu", opt(consumed_wcu)},
                      {"itemCount", opt(item_count)},
                      {"scannedCount", opt(scanned_count)},
                      {"replayParams", replay_params ? replay_params->to_value() : OrderedValue()},
                      {"error", opt(error)}};
}

namespace {

// The file made owner-only before SQLite opens it (SQLite would make it 0644 less the
// umask, and its journal files take the main file's mode); an older, wider one is narrowed.
// The process's umask is left alone: changing it would race every thread creating files.
// Best effort: what cannot be opened here is SQLite's to report, in its own words.
void prepare_private_file(const std::filesystem::path& path) {
  // The mode 0600 applies only when this call creates the file. With O_NOFOLLOW a symbolic link as
  // the last path component makes the open fail, and the function then returns without changing a
  // mode.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  struct stat st;
  // Acts only when group or others have some access and the file is this user's. A mode of 0644
  // has 044 in the masked bits, and keeping just the owner's part gives 0600. Working on the
  // descriptor keeps check and change on the same file.
  if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0 && st.st_uid == ::geteuid()) {
    (void)::fchmod(fd, st.st_mode & 0700);
  }
  ::close(fd);
}

// ALTER TABLE has no IF NOT EXISTS for columns, and adding one twice is an error, so the column is
// looked up first. This makes repeated opens harmless.
common::Status ensure_error_column(sqlite3* db) {
  Statement st;
  if (st.prepare(db, kHasErrorColumn) != SQLITE_OK) return common::Err{std::string(sqlite3_errmsg(db))};
  int rc = sqlite3_step(st.get());
  // A row means the column is there; SQLITE_DONE without a row means it has to be added; anything
  // else is a failure of the lookup.
  if (rc == SQLITE_ROW) return {};
  if (rc != SQLITE_DONE) return common::Err{std::string(sqlite3_errmsg(db))};
  char* err = nullptr;
  if (sqlite3_exec(db, kAddErrorColumn, nullptr, nullptr, &err) != SQLITE_OK) {
    // The message is allocated by SQLite and is copied before it is freed.
    std::string cause = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    return common::Err{std::move(cause)};
  }
  return {};
}

}  // namespace

common::Result<std::shared_ptr<HistoryDb>> HistoryDb::open(const std::filesystem::path& path) {
  // Has to come before SQLite opens the file, so that it already has its mode. The helper also
  // closes its descriptor by then; closing one later would drop the POSIX locks this process holds
  // on the file.
  prepare_private_file(path);
  sqlite3* raw = nullptr;
  // The mutex of HistoryDb is the only serialisation, so SQLite's own is left out.
  int rc = sqlite3_open_v2(path.c_str(), &raw,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle that carries the message and must be closed.
    // Without a handle only the result code can be described.
    std::string cause = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    sqlite3_close(raw);
    return common::Err{with(kOpenFailed, cause)};
  }
  // The constructor is private, so make_shared cannot be used. From here the shared_ptr owns the
  // connection, and the early returns below close it through the destructor.
  std::shared_ptr<HistoryDb> db(new HistoryDb(raw));
  char* err = nullptr;
  if (sqlite3_exec(raw, kSchema, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string cause = err ? err : sqlite3_errmsg(raw);
    sqlite3_free(err);
    return common::Err{with(kSchemaFailed, cause)};
  }
  if (auto added = ensure_error_column(raw); !added) {
    return common::Err{with(kSchemaFailed, added.error())};
  }
  return db;
}

common::Result<HistoryDb::Opened> HistoryDb::open_recovering(const std::filesystem::path& path,
                                                             std::chrono::system_clock::time_point now) {
  // Learn SQLite's verdict on the file first: only "not a database" and "damaged" move it.
  int code = SQLITE_OK;
  std::string cause;
  {
    sqlite3* probe = nullptr;
    struct stat st;
    // A missing or empty file is skipped, since SQLite treats both as a new database. If the
    // read-only open fails, code stays SQLITE_OK and the failure is left for open to report.
    if (::stat(path.c_str(), &st) == 0 && st.st_size > 0 &&
        sqlite3_open_v2(path.c_str(), &probe, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) {
      char* err = nullptr;
      // Opening alone does not read the file's header; the first query does, and so brings out the
      // verdict.
      if (sqlite3_exec(probe, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, &err) != SQLITE_OK) {
        // Keeps the primary code in case an extended one is set: 267, a form of SQLITE_CORRUPT,
        // becomes 11, SQLITE_CORRUPT itself.
        code = sqlite3_errcode(probe) & 0xff;
        cause = err ? err : sqlite3_errmsg(probe);
      }
      sqlite3_free(err);
    }
    // Closed before any rename, so no connection is left on the file being moved. Closing a null
    // handle does nothing.
    sqlite3_close(probe);
  }
  Opened out;
  if (code == SQLITE_NOTADB || code == SQLITE_CORRUPT) {
    std::filesystem::path aside = lib::unreadable_aside_name(path.native(), now);
    // When the file cannot be moved, recovery stops here with both causes in the message, and the
    // file stays where it was.
    if (::rename(path.c_str(), aside.c_str()) != 0) {
      return common::Err{with(kOpenFailed, cause + "; cannot move it aside: " + lib::os_error_text(errno))};
    }
    // Journal files of the damaged file belong to it, not to the new history.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
      std::filesystem::path from = path, to = aside;
      // += appends to the name itself, giving "history.db-wal"; /= would name an entry inside a
      // directory. Most of these files need not exist, so a failed rename is ignored.
      from += suffix;
      to += suffix;
      (void)::rename(from.c_str(), to.c_str());
    }
    out.moved_aside = MovedAside{aside, cause};
  }
  // After a move the path is free and open creates a fresh file there; otherwise it opens what is
  // in place.
  out.db = QV_TRY(open(path));
  return out;
}

// Each operation finalizes its statement before it returns, so none is left that would make
// sqlite3_close refuse with SQLITE_BUSY.
HistoryDb::~HistoryDb() { sqlite3_close(db_); }

common::Status HistoryDb::insert(const OperationHistoryEntry& e) {
  return locked<common::Status>(kInsertFailed, [&]() -> common::Status {
    // Without a cause, or with an empty one, SQLite's current message is used. Only bind_u64's
    // range error brings its own text, because SQLite knows nothing of that refusal.
    auto fail = [&](std::string cause = {}) -> common::Status {
      return common::Err{with(kInsertFailed, cause.empty() ? sqlite3_errmsg(db_) : cause)};
    };
    Statement st;
    if (st.prepare(db_, kInsert) != SQLITE_OK) return fail();
    sqlite3_stmt* s = st.get();
    if (bind_text(s, 1, e.id) != SQLITE_OK) return fail();
    if (auto b = bind_u64(s, 2, e.timestamp); !b) return fail(b.error());
    if (bind_text(s, 3, e.profile) != SQLITE_OK || bind_text(s, 4, e.table_name) != SQLITE_OK ||
        bind_text(s, 5, e.operation_type) != SQLITE_OK ||
        sqlite3_bind_int64(s, 6, e.is_read ? 1 : 0) != SQLITE_OK) {
      return fail();
    }
    if (auto b = bind_u64(s, 7, e.duration_ms); !b) return fail(b.error());
    if (bind_opt_real(s, 8, e.consumed_rcu) != SQLITE_OK ||
        bind_opt_real(s, 9, e.consumed_wcu) != SQLITE_OK ||
        bind_opt_int(s, 10, e.item_count) != SQLITE_OK ||
        bind_opt_int(s, 11, e.scanned_count) != SQLITE_OK) {
      return fail();
    }
    // Stored as JSON text, which is also what a search looks through; read_entry parses it back.
    int rc = e.replay_params ? bind_text(s, 12, e.replay_params->to_json())
                             : sqlite3_bind_null(s, 12);
    if (rc != SQLITE_OK) return fail();
    if ((e.error ? bind_text(s, 13, *e.error) : sqlite3_bind_null(s, 13)) != SQLITE_OK) return fail();
    // Constraint violations, such as a duplicate id, show up here and not while binding.
    if (sqlite3_step(s) != SQLITE_DONE) return fail();
    return {};
  });
}

common::Result<std::vector<OperationHistoryEntry>> HistoryDb::query(const HistoryQuery& q) {
  using Rows = common::Result<std::vector<OperationHistoryEntry>>;
  return locked<Rows>(kReadRowFailed, [&]() -> Rows {
    // Each filter adds its own numbered parameter, in the order the filters are added.
    std::string sql = kSelect;
    // With only a profile and a limit, the text ends in "AND profile = ?1 ORDER BY timestamp DESC
    // LIMIT ?2". The number is saved before param() advances it, and a set p_ value later tells
    // the binding step that the parameter exists.
    int next = 1;
    auto param = [&] { return "?" + std::to_string(next++); };
    std::optional<int> p_profile, p_table, p_search, p_limit, p_offset;
    if (q.profile) {
      p_profile = next;
      sql += " AND profile = " + param();
    }
    if (q.table_name) {
      p_table = next;
      sql += " AND table_name = " + param();
    }
    if (q.search) {
      p_search = next;
      // One number used three times, so the pattern is bound once. A row with NULL replay
      // parameters can still match through the other two columns.
      std::string p = param();
      sql += " AND (table_name LIKE " + p + " OR operation_type LIKE " + p +
             " OR replay_params LIKE " + p + ")";
    }
    // Only the timestamp orders rows; those with the same millisecond have no fixed order among
    // themselves.
    sql += " ORDER BY timestamp DESC";
    if (q.limit) {
      p_limit = next;
      sql += " LIMIT " + param();
    }
    if (q.offset) {
      p_offset = next;
      // SQLite takes an offset only after a limit; -1 is no limit.
      if (!q.limit) sql += " LIMIT -1";
      sql += " OFFSET " + param();
    }

    Statement st;
    if (st.prepare(db_, sql) != SQLITE_OK) return common::Err{with(kPrepareFailed, sqlite3_errmsg(db_))};
    sqlite3_stmt* s = st.get();
    // Values are bound and not pasted into the SQL, so a quote in a name cannot alter the
    // statement. The search text "put" is bound as "%put%".
    auto bound = [&]() -> bool {
      if (p_profile && bind_text(s, *p_profile, *q.profile) != SQLITE_OK) return false;
      if (p_table && bind_text(s, *p_table, *q.table_name) != SQLITE_OK) return false;
      if (p_search && bind_text(s, *p_search, "%" + *q.search + "%") != SQLITE_OK) return false;
      if (p_limit && sqlite3_bind_int64(s, *p_limit, *q.limit) != SQLITE_OK) return false;
      if (p_offset && sqlite3_bind_int64(s, *p_offset, *q.offset) != SQLITE_OK) return false;
      return true;
    }();
    if (!bound) return common::Err{with(kBindFailed, sqlite3_errmsg(db_))};

    std::vector<OperationHistoryEntry> rows;
    // All or nothing: an error on a later row drops those already collected, and the caller gets
    // the error alone.
    for (;;) {
      int rc = sqlite3_step(s);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return common::Err{with(kReadRowFailed, sqlite3_errmsg(db_))};
      auto e = read_entry(s);
      if (!e) return common::Err{with(kReadRowFailed, e.error())};
      rows.push_back(std::move(*e));
    }
    return rows;
  });
}

common::Status HistoryDb::delete_entry(const std::string& id) {
  return locked<common::Status>(kDeleteEntryFailed, [&]() -> common::Status {
    // Passing the address makes run_delete bind the id as ?1. The id is the primary key, so at
    // most one row goes.
    auto r = run_delete(db_, "DELETE FROM operation_history WHERE id = ?1", &id);
    if (!r) return common::Err{with(kDeleteEntryFailed, r.error())};
    return {};
  });
}

common::Status HistoryDb::delete_by_profile(const std::string& profile) {
  return locked<common::Status>(kDeleteProfileFailed, [&]() -> common::Status {
    auto r = run_delete(db_, "DELETE FROM operation_history WHERE profile = ?1", &profile);
    if (!r) return common::Err{with(kDeleteProfileFailed, r.error())};
    return {};
  });
}

common::Status HistoryDb::delete_all() {
  return locked<common::Status>(kClearFailed, [&]() -> common::Status {
    // No parameter to bind, hence the null. The rows go, while the table and its indexes stay for
    // later inserts.
    auto r = run_delete(db_, "DELETE FROM operation_history", nullptr);
    if (!r) return common::Err{with(kClearFailed, r.error())};
    return {};
  });
}

common::Status clear_operation_history(HistoryDb& db, const std::optional<std::string>& profile) {
  // Only an absent profile deletes everything. A profile that is present, even an empty one, is
  // compared like any other name.
  return profile ? db.delete_by_profile(*profile) : db.delete_all();
}

}  // namespace quorvane::commands::history
