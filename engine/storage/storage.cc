/*
 * Keeps tables, items, secondary indexes, tags and change records in one SQLite connection.
 * Opening prepares the connection, creates or upgrades the catalogue and then adds the columns for
 * stored names. Later calls name a table; data_table_of and index_table_of resolve it to its
 * SQLite name through a cached catalogue row, and sql_builders supplies most statement texts.
 * Writes to the cached columns drop that row, and data writes raise write_generation_, which with
 * data_version tells whether kept figures still hold. Apart from two savepoints, methods open no
 * transaction themselves, so callers group writes with begin_transaction and commit_transaction.
 */
#include "engine/storage/storage.h"

#include <sqlite3.h>

#include <map>
#include <nlohmann/json.hpp>

#include "common/crypto/digest.h"
#include "engine/types/definitions.h"
#include "engine/types/table_settings.h"

#include "engine/storage/hash_prefix.h"
#include "engine/storage/sqlite.h"
#include "engine/storage/stream_shard.h"
#include "engine/storage/sql_builders.h"

namespace tessaloy::storage {

namespace qb = sql_builders;
using errors::TessaloyError;

namespace {

constexpr const char* kNotADatabaseMessage =
    "Database file is encrypted or not a valid SQLite database. If encrypted, enable the "
    "`encryption` or `encryption-cc` feature and use Database::new_encrypted() with the "
    "correct key.";
constexpr const char* kTooManyTags =
    "One or more parameter values were invalid: Too many tags: tag limit is 50";
constexpr const char* kBadTagsJson = "Bad tags JSON: ";
constexpr const char* kNoRows = "Query returned no rows";
// IMMEDIATE takes the write lock at the start, so waiting for another writer happens here and not
// halfway through a transaction that has already read. These texts are std::string because
// run_cached takes one by reference; a char pointer would build a string on each call.
const std::string kBeginImmediate = "BEGIN IMMEDIATE";
const std::string kCommit = "COMMIT";
const std::string kBeginDeferred = "BEGIN";
// A plain BEGIN takes no snapshot until something is read, so begin_read_transaction runs this
// cheap read to fix one.
const std::string kSnapshotRead = "SELECT value FROM _config LIMIT 1";
const std::string kRollback = "ROLLBACK";
constexpr const char* kReservedTableName =
    "1 validation error detected: Value '{}' at 'tableName' failed to satisfy constraint: "
    "Member must satisfy regular expression pattern: [a-zA-Z0-9_.-]+";

// Safe to run on each opening, as existing tables are left alone. That also means an older file
// keeps its old column set: a column added here needs an upgrade step that adds it to such files
// too. The columns data_table and index_tables are missing on purpose; initialize adds them for
// new and old files alike.
constexpr const char* kSchemaBatch =
    "CREATE TABLE IF NOT EXISTS _config (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS _tables (table_name TEXT PRIMARY KEY, key_schema TEXT NOT NULL, "
    "attribute_definitions TEXT NOT NULL, gsi_definitions TEXT, lsi_definitions TEXT, "
    "stream_enabled INTEGER DEFAULT 0, stream_view_type TEXT, stream_label TEXT, ttl_attribute "
    "TEXT, ttl_enabled INTEGER DEFAULT 0, created_at INTEGER NOT NULL, table_status TEXT NOT "
    "NULL DEFAULT 'ACTIVE', billing_mode TEXT DEFAULT 'PAY_PER_REQUEST', provisioned_throughput "
    "TEXT, tags TEXT, sse_specification TEXT, table_class TEXT, deletion_protection_enabled "
    "INTEGER DEFAULT 0, on_demand_throughput TEXT, table_id TEXT);"
    "CREATE TABLE IF NOT EXISTS _stream_records (id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "table_name TEXT NOT NULL, event_name TEXT NOT NULL, keys_json TEXT NOT NULL, new_image "
    "TEXT, old_image TEXT, sequence_number TEXT NOT NULL, shard_id TEXT NOT NULL, created_at "
    "INTEGER NOT NULL, user_identity TEXT)";

// row_to_metadata reads these 21 columns by position, 0 to 20, so a change here must be matched
// there. The tags column is left out, which is why write_tags may leave the cached row in place.
constexpr const char* kMetadataColumns =
    "table_name, key_schema, attribute_definitions, gsi_definitions, lsi_definitions, "
    "stream_enabled, stream_view_type, stream_label, ttl_attribute, ttl_enabled, created_at, "
    "table_status, billing_mode, provisioned_throughput, sse_specification, table_class, "
    "deletion_protection_enabled, on_demand_throughput, table_id, data_table, index_tables";

TessaloyError sql_error(sqlite::SqliteFailure f) { return TessaloyError::sqlite(std::move(f)); }

errors::Result<std::vector<std::string>> read_names(sqlite::Connection& c, const char* sql);

// Turns a SQLite failure into the engine's error type and moves a success through. A void result
// has no value to move, hence the separate branch.
template <class T>
errors::Result<T> lift(sqlite::SqlResult<T>&& r) {
  if (!r) return common::Err{sql_error(std::move(r).error())};
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(r).value();
  }
}

// Gives the value of a SQLite call or returns its error from the enclosing function. Inside a
// lambda it leaves just the lambda, which the savepoint code below relies on to reach its
// rollback. The variadic form lets braced lists with commas pass as one argument.
#define SQL_TRY(...) QV_TRY(lift(__VA_ARGS__))

SqlParam text(std::string_view s) { return std::string(s); }
SqlParam optional_text(const std::optional<std::string>& s) {
  if (s) return *s;
  return SqlNull{};
}

// The SQL function fnv1a_hash(text): 32-bit FNV-1a of the UTF-8 bytes.
void fnv1a_hash_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
  // A NULL or a number makes the whole statement fail, where a conversion to text would hash it
  // silently.
  if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
    sqlite3_result_error(ctx, "fnv1a_hash requires a text argument", -1);
    return;
  }
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const auto n = static_cast<std::size_t>(sqlite3_value_bytes(argv[0]));
  // Widened to 64 bits, a 32-bit unsigned hash stays non-negative, so the remainder that segmented
  // index scans compare lies between 0 and the total less one.
  sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(common::crypto::fnv1a_32({p, n})));
}

// Reads the columns in the order of kMetadataColumns; st must stand on a row. A NULL in a column
// read with text or integer fails the whole read, while optional_text lets NULL through as an
// absent value.
errors::Result<TableMetadata> row_to_metadata(const sqlite::Statement& st) {
  TableMetadata m;
  m.table_name = SQL_TRY(st.text(0));
  m.key_schema = SQL_TRY(st.text(1));
  m.attribute_definitions = SQL_TRY(st.text(2));
  m.gsi_definitions = SQL_TRY(st.optional_text(3));
  m.lsi_definitions = SQL_TRY(st.optional_text(4));
  m.stream_enabled = SQL_TRY(st.integer(5)) != 0;
  m.stream_view_type = SQL_TRY(st.optional_text(6));
  m.stream_label = SQL_TRY(st.optional_text(7));
  m.ttl_attribute = SQL_TRY(st.optional_text(8));
  m.ttl_enabled = SQL_TRY(st.integer(9)) != 0;
  m.created_at = SQL_TRY(st.integer(10));
  m.table_status = SQL_TRY(st.text(11));
  m.billing_mode = SQL_TRY(st.optional_text(12));
  m.provisioned_throughput = SQL_TRY(st.optional_text(13));
  m.sse_specification = SQL_TRY(st.optional_text(14));
  m.table_class = SQL_TRY(st.optional_text(15));
  // Lenient: NULL or anything but an integer reads as false.
  auto dp = st.integer(16);
  m.deletion_protection_enabled = dp.ok() && dp.value() != 0;
  m.on_demand_throughput = SQL_TRY(st.optional_text(17));
  m.table_id = SQL_TRY(st.optional_text(18));
  m.data_table = SQL_TRY(st.optional_text(19));
  m.index_tables = SQL_TRY(st.optional_text(20));
  return m;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // One character at a time, because sqlite3_strnicmp stops at a zero byte and would call two
    // names equal that differ after it.
    if (sqlite3_strnicmp(&a[i], &b[i], 1) != 0) return false;
  }
  return true;
}

// The store's own tables and SQLite's reserved prefix, compared as SQLite compares names
// (ASCII letters folded): no data or index table may take such a name.
bool is_reserved_table_name(std::string_view name) {
  for (std::string_view own : {"_config", "_tables", "_stream_records"}) {
    if (equal_ignoring_ascii_case(name, own)) return true;
  }
  return name.size() >= 7 && equal_ignoring_ascii_case(name.substr(0, 7), "sqlite_");
}

// A stored name that no other name can meet: '~' occurs in no table or index name, and the
// hexadecimal mask of upper-case letters tells apart the names that SQLite folds together.
std::string clash_free_name(std::string_view name) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "~";
  out.append(name);
  out.push_back('~');
  // Each group of four characters gives one digit, with bit j set when character j is upper case.
  // For Orders, Orde gives 1 and rs gives 0, so the result is ~Orders~10, while orders gives
  // ~orders~00. SQLite folds the letters together, but the digits still differ.
  for (std::size_t i = 0; i < name.size(); i += 4) {
    int digit = 0;
    for (std::size_t j = 0; j < 4 && i + j < name.size(); ++j) {
      if (name[i + j] >= 'A' && name[i + j] <= 'Z') digit |= 1 << j;
    }
    out.push_back(kHex[digit]);
  }
  return out;
}

// The kind is part of the key, so a GSI and an LSI of the same name get separate entries in the
// index_tables map.
std::string index_key(qb::IndexKind kind, std::string_view index) {
  return (kind == qb::IndexKind::Gsi ? "gsi::" : "lsi::") + std::string(index);
}

// The partition-key attribute name of a stored key schema, if it can be read.
std::optional<std::string> hash_key_name(const std::string& key_schema) {
  auto schema = types::key_schema_from_json_text(key_schema);
  // An unreadable schema is no error here: fill_hash_prefixes then works from the stored key text
  // instead.
  if (!schema) return std::nullopt;
  for (const auto& e : schema.value()) {
    if (e.key_type == types::KeyType::HASH) return e.attribute_name;
  }
  return std::nullopt;
}

std::string tags_to_json(const std::map<std::string, std::string>& tags) {
  std::vector<types::Tag> list;
  for (const auto& [k, v] : tags) list.push_back({k, v});
  return types::tags_to_json(list);
}

}  // namespace

errors::Status check_table_name_not_reserved(std::string_view table) {
  if (!is_reserved_table_name(table)) return {};
  std::string msg = kReservedTableName;
  msg.replace(msg.find("{}"), 2, table);
  return common::Err{TessaloyError::validation(std::move(msg))};
}

// ---- opening -----------------------------------------------------------------------------

Storage::Storage(std::unique_ptr<sqlite::Connection> conn)
    : clock_(std::make_shared<SystemClock>()), conn_(std::move(conn)) {}
Storage::Storage(Storage&&) noexcept = default;
Storage& Storage::operator=(Storage&&) noexcept = default;
Storage::~Storage() = default;

errors::Result<Storage> Storage::open(const std::string& path) { return open_with(path, true); }
errors::Result<Storage> Storage::memory() { return open_with(":memory:", false); }

errors::Result<Storage> Storage::open_with(const std::string& path, bool file) {
  // URI lets a path that starts with file: carry options. NOMUTEX turns off SQLite's own locking
  // of the connection, so callers must keep two threads from using it at once.
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  auto conn = sqlite::Connection::open(path, flags);
  if (!conn) return common::Err{sql_error(std::move(conn).error())};
  // Wait for another connection's lock instead of failing at once.
  sqlite3_busy_timeout(conn.value()->raw(), kBusyTimeoutMs);
  Storage s(std::move(conn).value());
  // Opening a file does not read its header; the first statements do. A file that is encrypted or
  // no database at all therefore fails here with SQLITE_NOTADB, and for a real file that code is
  // replaced by a message that names the likely cause.
  if (auto init = s.initialize(); !init) {
    const auto* f = init.error().sqlite_failure();
    if (file && f && f->primary_code() == SQLITE_NOTADB) {
      return common::Err{TessaloyError::internal_server_error(kNotADatabaseMessage)};
    }
    return common::Err{std::move(init).error()};
  }
  return s;
}

errors::Status Storage::initialize() {
  {
    auto st = SQL_TRY(conn_->prepare("PRAGMA journal_mode = WAL"));
    SQL_TRY(st.run());
  }
  // Together with WAL this skips the sync at each commit: a power loss may undo the latest commits
  // but leaves the file consistent.
  SQL_TRY(conn_->execute_batch("PRAGMA synchronous = NORMAL"));
  // SQL functions belong to the connection and not to the file, so each opening registers this
  // one; segmented index scans fail without it.
  int rc = sqlite3_create_function_v2(conn_->raw(), "fnv1a_hash", 1,
                                      SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                      fnv1a_hash_function, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return common::Err{sql_error(conn_->last_failure(rc))};
  SQL_TRY(conn_->execute_batch(kSchemaBatch));
  // Outside the version numbering; fails whenever the column exists already.
  (void)conn_->execute_batch("ALTER TABLE _stream_records ADD COLUMN user_identity TEXT");
  {
    // A file without a version row is stamped with the current version and so runs no upgrade,
    // which suits the tables just created. An existing row is kept and decides below which steps
    // run.
    auto st = SQL_TRY(conn_->prepare(
        "INSERT OR IGNORE INTO _config (key, value) VALUES ('schema_version', ?1)"));
    SQL_TRY(st.bind(1, std::to_string(kSchemaVersion)));
    SQL_TRY(st.run());
  }
  // Stays at 1 when the stored version cannot be read as text, so every upgrade step runs; the
  // steps tolerate columns that exist already.
  std::string version_text = "1";
  {
    auto st = conn_->prepare("SELECT value FROM _config WHERE key = 'schema_version'");
    if (st) {
      auto row = st.value().step();
      if (row && row.value()) {
        auto t = st.value().text(0);
        if (t) version_text = t.value();
      }
    }
  }
  // Upgrades run before the data_table column is added, so their steps address each data table by
  // the table's own name. A later step that needs stored names could not rely on that column in an
  // older file.
  QV_TRY(run_upgrades(parse_version(version_text)));
  // Outside the version numbering as well: the stored names of tables whose own names would
  // clash in SQLite. Files without them name every data table after its table, which is what
  // an absent value means.
  (void)conn_->execute_batch("ALTER TABLE _tables ADD COLUMN data_table TEXT");
  (void)conn_->execute_batch("ALTER TABLE _tables ADD COLUMN index_tables TEXT");
  // Files written before data tables carried the segment index get it now; the statement
  // does nothing where it exists.
  auto names = read_names(*conn_, "SELECT COALESCE(data_table, table_name) FROM _tables ORDER BY table_name");
  // A table that cannot take the index, for instance because its data table is missing, is passed
  // over and does not stop the opening.
  if (names) {
    for (const auto& name : *names) (void)conn_->execute_batch(qb::create_segment_index(name));
  }
  return {};
}

int Storage::parse_version(const std::string& text) {
  // A signed 32-bit decimal integer with an optional sign and nothing else; 1 otherwise.
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return 1;
  long long v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 1;
    v = v * 10 + (text[i] - '0');
    // Checked after each digit, so v cannot overflow however long the text is. The limit is one
    // above the largest int so that -2147483648 still parses; without the minus sign, 2147483648
    // fails the range check below and gives 1.
    if (v > 2147483648LL) return 1;
  }
  if (negative) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return 1;
  return static_cast<int>(v);
}

errors::Status Storage::run_upgrades(int from) {
  using Step = errors::Status (Storage::*)();
  // Entry 0 leads to version 2, hence the index target - 2. From version 5 the loop runs entries
  // 4, 5 and 6 for targets 6, 7 and 8. Raising kSchemaVersion needs a new entry here, or the index
  // runs past the array.
  static constexpr Step kSteps[] = {&Storage::migrate_v1_to_v2, &Storage::migrate_v2_to_v3,
                                    &Storage::migrate_v3_to_v4, &Storage::migrate_v4_to_v5,
                                    &Storage::migrate_v5_to_v6, &Storage::migrate_v6_to_v7,
                                    &Storage::migrate_v7_to_v8};
  for (int target = 2; target <= kSchemaVersion; ++target) {
    if (target <= from) continue;
    // The version is written after each step, so an interrupted upgrade resumes at the step that
    // did not finish. A step may then run a second time on a half-changed file and must bear that.
    // A stored version above the current one runs nothing.
    QV_TRY((this->*kSteps[target - 2])());
    SQL_TRY(conn_->execute_batch(
        "INSERT OR REPLACE INTO _config (key, value) VALUES ('schema_version', '" +
        std::to_string(target) + "')"));
  }
  return {};
}

namespace {
errors::Result<std::vector<std::string>> read_names(sqlite::Connection& c, const char* sql) {
  auto st = SQL_TRY(c.prepare(sql));
  std::vector<std::string> out;
  while (SQL_TRY(st.step())) out.push_back(SQL_TRY(st.text(0)));
  return out;
}

// Adds each column (name and type) to the catalogue. A column that is there already fails
// to add; that failure is let go, so a step may run on a catalogue that has its columns.
void add_catalogue_columns(sqlite::Connection& c, std::initializer_list<const char*> columns) {
  for (const char* column : columns) (void)c.execute_batch(std::string("ALTER TABLE _tables ADD COLUMN ") + column);
}
}  // namespace

errors::Status Storage::migrate_v1_to_v2() {
  // The names are collected first, so no read of the catalogue is open while tables are altered. A
  // table that has the column already, or has no data table, fails alone and is passed over.
  auto names = QV_TRY(read_names(*conn_, "SELECT table_name FROM _tables"));
  for (const auto& n : names) {
    (void)conn_->execute_batch("ALTER TABLE " + qb::quoted(n) + " ADD COLUMN cached_at REAL");
  }
  return {};
}

errors::Status Storage::migrate_v2_to_v3() {
  add_catalogue_columns(*conn_, {"tags TEXT"});
  return {};
}

errors::Status Storage::migrate_v3_to_v4() {
  add_catalogue_columns(*conn_, {"sse_specification TEXT", "table_class TEXT",
                                 "deletion_protection_enabled INTEGER DEFAULT 0"});
  return {};
}

errors::Status Storage::migrate_v4_to_v5() {
  struct Row {
    std::string name;
    std::optional<std::string> gsi, lsi;
  };
  std::vector<Row> rows;
  {
    auto st = SQL_TRY(
        conn_->prepare("SELECT table_name, gsi_definitions, lsi_definitions FROM _tables"));
    while (SQL_TRY(st.step())) {
      rows.push_back({SQL_TRY(st.text(0)), SQL_TRY(st.optional_text(1)),
                      SQL_TRY(st.optional_text(2))});
    }
  }
  auto index_names = [](const std::optional<std::string>& defs) {
    std::vector<std::string> out;
    if (!defs) return out;
    // Parsing without exceptions yields a discarded value for bad JSON; that is not an array, so
    // such a table counts as having no indexes.
    auto j = nlohmann::json::parse(*defs, nullptr, false);
    if (!j.is_array()) return out;
    for (const auto& e : j) {
      if (!e.is_object()) continue;
      auto it = e.find("IndexName");
      if (it != e.end() && it->is_string()) out.push_back(it->get<std::string>());
    }
    return out;
  };
  // Index rows are deleted by base key, yet an index table's primary key starts with the index
  // key, so each delete would scan the whole table without this second index. The base-key columns
  // are table_pk and table_sk for a GSI, and base_pk and base_sk for an LSI.
  for (const auto& r : rows) {
    for (const auto& i : index_names(r.gsi)) {
      std::string t = qb::gsi_table_name(r.name, i);
      (void)conn_->execute_batch("CREATE INDEX IF NOT EXISTS " +
                                 qb::quoted(qb::base_key_index_name(t)) + " ON " +
                                 qb::quoted(t) + " (table_pk, table_sk)");
    }
    for (const auto& i : index_names(r.lsi)) {
      std::string t = qb::lsi_table_name(r.name, i);
      (void)conn_->execute_batch("CREATE INDEX IF NOT EXISTS " +
                                 qb::quoted(qb::base_key_index_name(t)) + " ON " +
                                 qb::quoted(t) + " (base_pk, base_sk)");
    }
  }
  return {};
}

errors::Status Storage::migrate_v5_to_v6() {
  std::vector<std::pair<std::string, std::string>> tables;
  {
    auto st = SQL_TRY(conn_->prepare("SELECT table_name, key_schema FROM _tables"));
    while (SQL_TRY(st.step())) tables.emplace_back(SQL_TRY(st.text(0)), SQL_TRY(st.text(1)));
  }
  for (const auto& [name, key_schema] : tables) {
    (void)conn_->execute_batch("ALTER TABLE " + qb::quoted(name) +
                               " ADD COLUMN hash_prefix TEXT NOT NULL DEFAULT ''");
    // Rows written before the column existed would otherwise sit outside every segment of
    // a parallel scan; give them the prefix of their partition key now.
    QV_TRY(fill_hash_prefixes(name, key_schema));
  }
  return {};
}

// Gives each row that still has an empty hash_prefix the prefix of its partition key, in pages of
// 500 and within one savepoint, so a failure leaves the table as it was. Rows that have a prefix
// are not selected, which makes a second run harmless.
errors::Status Storage::fill_hash_prefixes(const std::string& table,
                                           const std::string& key_schema) {
  {
    auto st = SQL_TRY(
        conn_->prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1"));
    SQL_TRY(st.bind(1, table));
    if (!SQL_TRY(st.step())) return {};  // no data table: nothing to fill
  }
  const std::optional<std::string> pk_name = hash_key_name(key_schema);
  const std::string q = qb::quoted(table);
  const std::string first_sql = "SELECT pk, sk, item_json FROM " + q +
                                " WHERE hash_prefix = '' ORDER BY pk, sk LIMIT 500";
  // Pages continue from the last key seen and do not rely on filled rows dropping out: a row whose
  // prefix cannot be computed stays empty, and repeating the first query could return the same 500
  // such rows without end.
  const std::string next_sql = "SELECT pk, sk, item_json FROM " + q +
                               " WHERE hash_prefix = '' AND (pk, sk) > (?1, ?2) ORDER BY pk, "
                               "sk LIMIT 500";
  const std::string update_sql =
      "UPDATE " + q + " SET hash_prefix = ?1 WHERE pk = ?2 AND sk = ?3";
  SQL_TRY(conn_->execute_batch("SAVEPOINT fill_hash_prefix"));
  // Wrapped in a lambda so that an early return from SQL_TRY lands at the rollback below and
  // cannot leave the savepoint open.
  auto body = [&]() -> errors::Status {
    std::optional<std::pair<std::string, std::string>> after;
    while (true) {
      struct Pending {
        std::string pk, sk, prefix;
      };
      std::vector<Pending> batch;
      std::size_t seen = 0;
      {
        // The block ends the read before the updates start, so no row is changed under an open
        // query over the same table.
        auto st = SQL_TRY(conn_->prepare(after ? next_sql : first_sql));
        if (after) {
          SQL_TRY(st.bind(1, after->first));
          SQL_TRY(st.bind(2, after->second));
        }
        while (SQL_TRY(st.step())) {
          ++seen;
          std::string pk = SQL_TRY(st.text(0));
          std::string sk = SQL_TRY(st.text(1));
          std::string json = SQL_TRY(st.text(2));
          std::optional<std::string> prefix;
          // The prefix comes from the key attribute inside the item when the schema and the item
          // can be read. Otherwise it is derived from the stored key text, and if that fails too
          // the row is left as it is.
          if (pk_name) {
            auto item = types::item_from_json_text(json);
            if (item) {
              auto it = item.value().find(*pk_name);
              if (it != item.value().end()) prefix = compute_hash_prefix(it->second);
            }
          }
          if (!prefix) prefix = hash_prefix_of_key_string(pk);
          after = std::make_pair(pk, sk);
          if (prefix) batch.push_back({std::move(pk), std::move(sk), std::move(*prefix)});
        }
      }
      for (const auto& p : batch) {
        auto st = SQL_TRY(conn_->prepare_cached(update_sql));
        SQL_TRY(st.bind_all({p.prefix, p.pk, p.sk}));
        SQL_TRY(st.run());
      }
      // Counts rows read, not rows changed, as some may have had no prefix. 1200 rows give pages
      // of 500, 500 and 200; 1000 rows need a third, empty page to see the end.
      if (seen < 500) return {};
    }
  };
  // ROLLBACK TO undoes the changes but keeps the savepoint on the stack; the RELEASE after it is
  // what closes it.
  if (auto r = body(); !r) {
    (void)conn_->execute_batch("ROLLBACK TO fill_hash_prefix; RELEASE fill_hash_prefix");
    return r;
  }
  SQL_TRY(conn_->execute_batch("RELEASE fill_hash_prefix"));
  return {};
}

errors::Status Storage::migrate_v6_to_v7() {
  add_catalogue_columns(*conn_, {"on_demand_throughput TEXT"});
  return {};
}

errors::Status Storage::migrate_v7_to_v8() {
  add_catalogue_columns(*conn_, {"table_id TEXT"});
  // Selecting rows without an id lets a repeated step keep the ids it gave out before, so a
  // table's id does not change once it is set.
  auto names =
      QV_TRY(read_names(*conn_, "SELECT table_name FROM _tables WHERE table_id IS NULL"));
  for (const auto& n : names) {
    auto id = qb::new_table_id();
    if (!id) return common::Err{TessaloyError::internal_server_error(id.error())};
    auto st = SQL_TRY(conn_->prepare("UPDATE _tables SET table_id = ?1 WHERE table_name = ?2"));
    SQL_TRY(st.bind_all({id.value(), n}));
    SQL_TRY(st.run());
  }
  return {};
}

// ---- tables and metadata -----------------------------------------------------------------

errors::Result<bool> Storage::table_exists(std::string_view table) {
  auto b = qb::table_exists(table);
  auto st = SQL_TRY(conn_->prepare_cached(b.sql));
  SQL_TRY(st.bind_all(b.params));
  if (!SQL_TRY(st.step())) return false;
  return SQL_TRY(st.integer(0)) > 0;
}

errors::Result<std::optional<TableMetadata>> Storage::get_table_metadata(std::string_view table) {
  auto shared = QV_TRY(shared_table_metadata(table));
  if (!shared) return std::optional<TableMetadata>{};
  return std::optional<TableMetadata>(*shared);
}

// Answers from the cache or reads the row and keeps it. The handle is shared, so a caller's copy
// stays valid, though perhaps out of date, after the cache entry is erased. A table that is not
// found gives a null handle and is not remembered, so a table created later is seen at once.
errors::Result<std::shared_ptr<const TableMetadata>> Storage::shared_table_metadata(std::string_view table) {
  if (auto it = metadata_cache_.find(std::string(table)); it != metadata_cache_.end()) return it->second;
  ++metadata_row_reads_;
  auto st = SQL_TRY(conn_->prepare_cached(std::string("SELECT ") + kMetadataColumns +
                                          " FROM _tables WHERE table_name = ?1"));
  SQL_TRY(st.bind(1, text(table)));
  if (!SQL_TRY(st.step())) return std::shared_ptr<const TableMetadata>{};
  auto m = std::make_shared<const TableMetadata>(QV_TRY(row_to_metadata(st)));
  metadata_cache_.emplace(std::string(table), m);
  return m;
}

errors::Result<std::vector<std::string>> Storage::list_table_names() {
  return read_names(*conn_, "SELECT table_name FROM _tables ORDER BY table_name");
}

errors::Result<std::vector<TableMetadata>> Storage::list_stream_enabled_tables() {
  auto st = SQL_TRY(conn_->prepare(std::string("SELECT ") + kMetadataColumns +
                                   " FROM _tables WHERE stream_enabled = 1 ORDER BY table_name"));
  std::vector<TableMetadata> out;
  while (SQL_TRY(st.step())) out.push_back(QV_TRY(row_to_metadata(st)));
  return out;
}

// Tells whether SQLite would take the name for another object's. With Orders stored, orders is
// taken but Orders is not. The query does not filter by type, because tables and indexes share one
// set of names in SQLite.
errors::Result<bool> Storage::name_taken(std::string_view name) {
  if (is_reserved_table_name(name)) return true;
  // An object of exactly this name is this table's own (creating it again fails as it
  // always did); one that differs only in letter case belongs to another.
  auto st = SQL_TRY(conn_->prepare_cached("SELECT name FROM sqlite_master WHERE name = ?1 COLLATE NOCASE"));
  SQL_TRY(st.bind(1, text(name)));
  while (SQL_TRY(st.step())) {
    if (SQL_TRY(st.text(0)) != name) return true;
  }
  return false;
}

errors::Status Storage::insert_table_metadata(const TableMetadata& m) {
  auto built = qb::insert_table_metadata(m);
  if (!built) return common::Err{TessaloyError::internal_server_error(built.error())};
  const auto& b = built.value();
  // A name that SQLite would take for another object's (a table differing only in case, or
  // one of the store's own) gets a data table of its own name; every other table keeps the
  // data table named exactly after it.
  std::optional<std::string> data_table = m.data_table;
  // Both names are tried, as either can clash: for a table orders beside Orders, the table name
  // and orders#segment would each meet an existing object. A stored name given by the caller is
  // used without this check.
  if (!data_table && (QV_TRY(name_taken(m.table_name)) || QV_TRY(name_taken(qb::segment_index_name(m.table_name)))))
    data_table = clash_free_name(m.table_name);
  auto st = SQL_TRY(conn_->prepare(b.sql));
  SQL_TRY(st.bind_all(b.params));
  SQL_TRY(st.run());
  // Runs just for tables with a name to record. For the rest both columns stay NULL, which
  // data_table_of and index_table_of read as the usual names.
  if (data_table || m.index_tables) {
    auto up = SQL_TRY(conn_->prepare("UPDATE _tables SET data_table = ?1, index_tables = ?2 WHERE table_name = ?3"));
    SQL_TRY(up.bind_all({optional_text(data_table), optional_text(m.index_tables), text(m.table_name)}));
    SQL_TRY(up.run());
  }
  metadata_cache_.erase(m.table_name);
  return {};
}

errors::Result<std::string> Storage::data_table_of(std::string_view table) {
  // Every row operation asks: a cached row answers without touching its shared handle.
  if (auto it = metadata_cache_.find(std::string(table)); it != metadata_cache_.end()) {
    const auto& stored = it->second->data_table;
    return stored ? *stored : std::string(table);
  }
  // A table without a catalogue row is answered with its own name, not with an error; the
  // statement that uses the name then meets any missing table.
  auto m = QV_TRY(shared_table_metadata(table));
  if (m && m->data_table) return *m->data_table;
  return std::string(table);
}

// A name recorded in index_tables wins; otherwise it is built from the data table's stored name,
// not from the table's own. With data table ~Orders~10 and a GSI ByDate the result is
// ~Orders~10::gsi::ByDate. A map that is unreadable or lacks the entry falls back to the built
// name as well.
errors::Result<std::string> Storage::index_table_of(std::string_view table, qb::IndexKind kind,
                                                    std::string_view index) {
  auto m = QV_TRY(shared_table_metadata(table));
  const std::string data = m && m->data_table ? *m->data_table : std::string(table);
  if (m && m->index_tables) {
    auto map = nlohmann::json::parse(*m->index_tables, nullptr, false);
    if (map.is_object()) {
      auto it = map.find(index_key(kind, index));
      if (it != map.end() && it->is_string()) return it->get<std::string>();
    }
  }
  return kind == qb::IndexKind::Gsi ? qb::gsi_table_name(data, index) : qb::lsi_table_name(data, index);
}

errors::Status Storage::record_index_table(std::string_view table, qb::IndexKind kind, std::string_view index,
                                           const std::optional<std::string>& stored) {
  auto m = QV_TRY(shared_table_metadata(table));
  if (!m) return {};
  nlohmann::json map = nlohmann::json::object();
  if (m->index_tables) {
    auto read = nlohmann::json::parse(*m->index_tables, nullptr, false);
    // A stored map that does not parse to an object is replaced by an empty one, so its former
    // entries are gone after the next write.
    if (read.is_object()) map = std::move(read);
  }
  const std::string key = index_key(kind, index);
  if (stored) {
    map[key] = *stored;
  } else {
    // Most indexes have the usual name and no entry; dropping one then writes nothing and keeps
    // the cached row.
    if (!map.contains(key)) return {};
    map.erase(key);
  }
  // An emptied map is stored as NULL, the same as for a table that had no entry from the start.
  std::optional<std::string> json;
  if (!map.empty()) json = map.dump();
  return run_setting("UPDATE _tables SET index_tables = ?1 WHERE table_name = ?2", {optional_text(json), text(table)},
                     table);
}

errors::Status Storage::create_index_table(std::string_view table, qb::IndexKind kind, std::string_view index) {
  ++write_generation_;
  // Resolves first and then checks the name for a clash, together with the name of its base-key
  // index, since creating either would fail on one that differs in letter case alone.
  std::string name = QV_TRY(index_table_of(table, kind, index));
  if (QV_TRY(name_taken(name)) || QV_TRY(name_taken(qb::base_key_index_name(name)))) {
    // Another index of the table has this name but for letter case: this one's table gets
    // a name of its own, kept in the catalogue row.
    const std::string data = QV_TRY(data_table_of(table));
    // Just the index part is made unique: ByDate becomes ~ByDate~50, because B and D are
    // characters 0 and 2 of the first group. The result is recorded before the table is created so
    // that later calls find it, and the catalogue row must exist by then, since record_index_table
    // writes nothing without one.
    const std::string part = clash_free_name(index);
    name = kind == qb::IndexKind::Gsi ? qb::gsi_table_name(data, part) : qb::lsi_table_name(data, part);
    QV_TRY(record_index_table(table, kind, index, name));
  }
  SQL_TRY(conn_->execute_batch(qb::create_index_table(name, kind)));
  return {};
}

errors::Status Storage::drop_index_table(std::string_view table, qb::IndexKind kind, std::string_view index) {
  ++write_generation_;
  // The name must be resolved before its entry is removed; afterwards the lookup would give the
  // usual name, which may be another index's table.
  const std::string name = QV_TRY(index_table_of(table, kind, index));
  SQL_TRY(conn_->execute_batch(qb::drop_index_table(name)));
  return record_index_table(table, kind, index, std::nullopt);
}

// The route for a change to any cached column: it runs the update and then drops the table's
// cached row, so the next read takes the new values from the catalogue. A failed update leaves the
// cached row, which still matches. A table without a row counts as success, with nothing changed.
errors::Status Storage::run_setting(const std::string& sql, std::vector<SqlParam> params,
                                    std::string_view table) {
  auto st = SQL_TRY(conn_->prepare(sql));
  SQL_TRY(st.bind_all(params));
  SQL_TRY(st.run());
  metadata_cache_.erase(std::string(table));
  return {};
}

errors::Status Storage::update_table_metadata(std::string_view table,
                                              std::string_view attribute_definitions,
                                              const std::optional<std::string>& gsi) {
  return run_setting(
      "UPDATE _tables SET attribute_definitions = ?1, gsi_definitions = ?2 WHERE table_name = ?3",
      {text(attribute_definitions), optional_text(gsi), text(table)}, table);
}

errors::Result<bool> Storage::delete_table_metadata(std::string_view table) {
  // One unit: the row goes and the table's change records move to a shard id of their own,
  // so that a later table of the same name starts with an empty shard (sequence numbers
  // still continue, since they are drawn over every shard of the name).
  std::optional<std::string> table_id;
  {
    // The id has to be read while the row exists, because it becomes part of the shard id that the
    // change records move to.
    auto st = SQL_TRY(conn_->prepare("SELECT table_id FROM _tables WHERE table_name = ?1"));
    SQL_TRY(st.bind(1, text(table)));
    if (!SQL_TRY(st.step())) {
      metadata_cache_.erase(std::string(table));
      return false;
    }
    auto id = st.optional_text(0);
    if (id) table_id = id.value();
  }
  // A savepoint, unlike BEGIN, also works inside a transaction that the caller has opened, and
  // forms one of its own otherwise.
  SQL_TRY(conn_->execute_batch("SAVEPOINT delete_table_row"));
  auto body = [&]() -> errors::Result<bool> {
    auto b = qb::delete_table_metadata(table);
    auto st = SQL_TRY(conn_->prepare(b.sql));
    SQL_TRY(st.bind_all(b.params));
    SQL_TRY(st.run());
    // Read at once, because the update below replaces the count with its own.
    bool removed = conn_->changes() > 0;
    if (removed) {
      const std::string live = stream_shard_id(table);
      // Matching on the live shard id leaves records alone that an earlier deletion of a table of
      // this name has already moved.
      auto up = SQL_TRY(conn_->prepare(
          "UPDATE _stream_records SET shard_id = ?1 WHERE table_name = ?2 AND shard_id = ?3"));
      SQL_TRY(up.bind_all({retired_stream_shard_id(table, table_id.value_or("")), text(table),
                           live}));
      SQL_TRY(up.run());
    }
    return removed;
  };
  auto r = body();
  if (!r) {
    (void)conn_->execute_batch("ROLLBACK TO delete_table_row; RELEASE delete_table_row");
    return r;
  }
  SQL_TRY(conn_->execute_batch("RELEASE delete_table_row"));
  metadata_cache_.erase(std::string(table));
  return r;
}

errors::Status Storage::update_ttl_config(std::string_view table,
                                          const std::optional<std::string>& attribute,
                                          bool enabled) {
  return run_setting(
      "UPDATE _tables SET ttl_attribute = ?1, ttl_enabled = ?2 WHERE table_name = ?3",
      {optional_text(attribute), std::int64_t{enabled ? 1 : 0}, text(table)}, table);
}
errors::Status Storage::update_table_class(std::string_view table, std::string_view cls) {
  return run_setting("UPDATE _tables SET table_class = ?1 WHERE table_name = ?2",
                     {text(cls), text(table)}, table);
}
errors::Status Storage::update_billing_mode(std::string_view table, std::string_view mode) {
  return run_setting("UPDATE _tables SET billing_mode = ?1 WHERE table_name = ?2",
                     {text(mode), text(table)}, table);
}
errors::Status Storage::update_deletion_protection(std::string_view table, bool enabled) {
  return run_setting("UPDATE _tables SET deletion_protection_enabled = ?1 WHERE table_name = ?2",
                     {std::int64_t{enabled ? 1 : 0}, text(table)}, table);
}
errors::Status Storage::update_on_demand_throughput(std::string_view table,
                                                    std::string_view json) {
  return run_setting("UPDATE _tables SET on_demand_throughput = ?1 WHERE table_name = ?2",
                     {text(json), text(table)}, table);
}
errors::Status Storage::update_provisioned_throughput(std::string_view table,
                                                      std::string_view json) {
  return run_setting("UPDATE _tables SET provisioned_throughput = ?1 WHERE table_name = ?2",
                     {text(json), text(table)}, table);
}
errors::Status Storage::clear_provisioned_throughput(std::string_view table) {
  return run_setting("UPDATE _tables SET provisioned_throughput = NULL WHERE table_name = ?1",
                     {text(table)}, table);
}

// ---- tags ----------------------------------------------------------------------------------

errors::Result<std::vector<types::Tag>> Storage::get_tags(std::string_view table) {
  auto st = SQL_TRY(conn_->prepare("SELECT tags FROM _tables WHERE table_name = ?1"));
  SQL_TRY(st.bind(1, text(table)));
  // A missing table is a failure here, while a row whose tags are NULL gives an empty list.
  // set_tags and remove_tags read through this method first, so they fail for a missing table too.
  if (!SQL_TRY(st.step())) {
    sqlite::SqliteFailure f;
    f.message = kNoRows;
    return common::Err{sql_error(std::move(f))};
  }
  auto stored = SQL_TRY(st.optional_text(0));
  if (!stored) return std::vector<types::Tag>{};
  auto tags = types::tags_from_json_text(*stored);
  if (!tags) {
    return common::Err{TessaloyError::internal_server_error(kBadTagsJson + tags.error())};
  }
  return std::move(tags).value();
}

// Leaves the metadata cache alone: tags are not among the cached columns, and get_tags reads them
// from the row each time.
errors::Status Storage::write_tags(std::string_view table, const std::optional<std::string>& json) {
  auto st = SQL_TRY(conn_->prepare("UPDATE _tables SET tags = ?1 WHERE table_name = ?2"));
  SQL_TRY(st.bind_all({optional_text(json), text(table)}));
  SQL_TRY(st.run());
  return {};
}

errors::Status Storage::set_tags(std::string_view table, const std::vector<types::Tag>& tags) {
  auto current = QV_TRY(get_tags(table));
  // A tag in the request replaces the stored one of the same key, and the map leaves the result
  // sorted by key.
  std::map<std::string, std::string> merged;
  for (auto& t : current) merged[t.key] = t.value;
  for (const auto& t : tags) merged[t.key] = t.value;
  // The limit applies to the merged set: 48 stored tags and 3 new keys make 51 and are refused,
  // but if one of the 3 is stored already the total is 50 and passes. A refusal writes nothing.
  if (merged.size() > 50) return common::Err{TessaloyError::validation(kTooManyTags)};
  return write_tags(table, tags_to_json(merged));
}

errors::Status Storage::remove_tags(std::string_view table, const std::vector<std::string>& keys) {
  auto current = QV_TRY(get_tags(table));
  std::vector<types::Tag> kept;
  for (auto& t : current) {
    bool drop = false;
    for (const auto& k : keys) drop = drop || k == t.key;
    if (!drop) kept.push_back(std::move(t));
  }
  // With no tag left the column goes back to NULL, which get_tags reads as an empty list. Keys
  // that no tag has are passed over.
  if (kept.empty()) return write_tags(table, std::nullopt);
  return write_tags(table, types::tags_to_json(kept));
}

// ---- data tables and items -----------------------------------------------------------------

errors::Status Storage::run_cached(const std::string& sql, const std::vector<SqlParam>& params) {
  auto st = SQL_TRY(conn_->prepare_cached(sql));
  SQL_TRY(st.bind_all(params));
  SQL_TRY(st.run());
  return {};
}

// Shared by creating and dropping: it resolves the stored name, refuses one of the store's own
// tables and only then builds the text. The check is on the stored name, so a table that was given
// a clash-free name passes even if its own name is reserved.
errors::Status Storage::run_on_data_table(std::string_view table, std::string (*sql)(std::string_view stored)) {
  ++write_generation_;
  const std::string stored = QV_TRY(data_table_of(table));
  QV_TRY(check_table_name_not_reserved(stored));
  SQL_TRY(conn_->execute_batch(sql(stored)));
  return {};
}

errors::Status Storage::create_data_table(std::string_view table) {
  return run_on_data_table(table, qb::create_data_table);
}

errors::Status Storage::drop_data_table(std::string_view table) {
  return run_on_data_table(table, qb::drop_data_table);
}

errors::Result<std::optional<std::string>> Storage::get_item(std::string_view table,
                                                             std::string_view pk,
                                                             std::string_view sk) {
  auto st = SQL_TRY(conn_->prepare_cached(qb::get_item(QV_TRY(data_table_of(table)))));
  SQL_TRY(st.bind_text(1, pk));
  SQL_TRY(st.bind_text(2, sk));
  if (!SQL_TRY(st.step())) return std::optional<std::string>{};
  return std::optional<std::string>(SQL_TRY(st.text(0)));
}

errors::Result<std::optional<std::string>> Storage::put_item_with_hash(
    std::string_view table, std::string_view pk, std::string_view sk, std::string_view item_json,
    std::int64_t item_size, std::string_view hash_prefix) {
  // Read before the write, as the old item is the return value and cannot be had afterwards.
  auto previous = QV_TRY(get_item(table, pk, sk));
  const std::string stored = QV_TRY(data_table_of(table));
  if (previous) {
    // Rewriting the stored row in place keeps its cached_at as the replacement below does,
    // and spares the delete and insert of the row in the table and both of its indexes.
    QV_TRY(write_row(qb::rewrite_item_in_place(stored), pk, sk, item_json, item_size, hash_prefix));
    // No change means that the rewrite did not match, as when the stored hash prefix differs from
    // the new one; the replacement below then also updates the indexed prefix.
    if (conn_->changes() > 0) return previous;
  }
  QV_TRY(write_row(qb::put_item_with_hash(stored), pk, sk, item_json, item_size, hash_prefix));
  return previous;
}

errors::Status Storage::put_item_row(std::string_view table, std::string_view pk, std::string_view sk,
                                     std::string_view item_json, std::int64_t item_size,
                                     std::string_view hash_prefix) {
  // As put_item_with_hash: a stored row of the same hash prefix is rewritten in place; a
  // missing row, or one whose prefix changes, goes through the replacement.
  const std::string stored = QV_TRY(data_table_of(table));
  // Tries the rewrite without reading the row first, as no previous item is returned; for a new
  // key that costs one statement that changes nothing before the insert.
  QV_TRY(write_row(qb::rewrite_item_in_place(stored), pk, sk, item_json, item_size, hash_prefix));
  if (conn_->changes() > 0) return {};
  return write_row(qb::put_item_with_hash(stored), pk, sk, item_json, item_size, hash_prefix);
}

// Serves the rewrite and the replacement alike, so both statement texts must number their values
// in this order. The statement goes back to the cache on return, but the change count stays with
// the connection, and callers read it through changes() right after.
errors::Status Storage::write_row(const std::string& sql, std::string_view pk, std::string_view sk,
                                  std::string_view item_json, std::int64_t item_size,
                                  std::string_view hash_prefix) {
  ++write_generation_;
  // Bound straight from the caller's texts: the row's item is the largest of them, and a
  // parameter list would copy it once more before SQLite copies it.
  auto st = SQL_TRY(conn_->prepare_cached(sql));
  SQL_TRY(st.bind_text(1, pk));
  SQL_TRY(st.bind_text(2, sk));
  SQL_TRY(st.bind_text(3, item_json));
  SQL_TRY(st.bind(4, item_size));
  SQL_TRY(st.bind_text(5, hash_prefix));
  SQL_TRY(st.run());
  return {};
}

errors::Status Storage::put_base_items(std::string_view table,
                                       const std::vector<BaseItemRow>& rows) {
  ++write_generation_;
  auto st = SQL_TRY(conn_->prepare_cached(qb::put_base_items(QV_TRY(data_table_of(table)))));
  // One prepared statement serves all rows. The reset after each is required, because SQLite
  // refuses to bind a statement that has been stepped and not reset. A failure stops at that row
  // and leaves earlier rows written, unless the caller rolls back its transaction.
  for (const auto& r : rows) {
    SqlParam cached = SqlNull{};
    if (r.cached_at) cached = *r.cached_at;
    SQL_TRY(st.bind_all({r.pk, r.sk, r.item_json, r.item_size, cached, r.hash_prefix}));
    SQL_TRY(st.run());
    st.reset();
  }
  return {};
}

errors::Result<bool> Storage::insert_new_base_item(std::string_view table,
                                                  const BaseItemRow& r) {
  ++write_generation_;
  auto st = SQL_TRY(conn_->prepare_cached(qb::insert_new_base_item(QV_TRY(data_table_of(table)))));
  SqlParam cached = SqlNull{};
  if (r.cached_at) cached = *r.cached_at;
  SQL_TRY(st.bind_all({r.pk, r.sk, r.item_json, r.item_size, cached, r.hash_prefix}));
  SQL_TRY(st.run());
  // False means that a row with this key was there already and has been kept unchanged.
  return conn_->changes() > 0;
}

errors::Result<std::optional<std::int64_t>> Storage::get_item_size(std::string_view table,
                                                                   std::string_view pk,
                                                                   std::string_view sk) {
  auto st = SQL_TRY(conn_->prepare_cached(qb::get_item_size(QV_TRY(data_table_of(table)))));
  SQL_TRY(st.bind_text(1, pk));
  SQL_TRY(st.bind_text(2, sk));
  if (!SQL_TRY(st.step())) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>{SQL_TRY(st.integer(0))};
}

errors::Result<std::optional<std::string>> Storage::delete_item(std::string_view table,
                                                                std::string_view pk,
                                                                std::string_view sk) {
  ++write_generation_;
  // Fetched first so that the deleted item can be returned; without a stored row the delete still
  // runs and the result is empty.
  auto previous = QV_TRY(get_item(table, pk, sk));
  auto b = qb::delete_item(QV_TRY(data_table_of(table)), pk, sk);
  QV_TRY(run_cached(b.sql, b.params));
  return previous;
}

errors::Result<std::int64_t> Storage::get_partition_size(std::string_view table,
                                                         std::string_view pk) {
  auto b = qb::get_partition_size(QV_TRY(data_table_of(table)), pk);
  auto st = SQL_TRY(conn_->prepare_cached(b.sql));
  SQL_TRY(st.bind_all(b.params));
  if (!SQL_TRY(st.step())) return std::int64_t{0};
  return SQL_TRY(st.integer(0));
}

errors::Status Storage::read_rows(const BuiltSql& b, const RowVisitor& visit) {
  auto st = SQL_TRY(conn_->prepare_cached(b.sql));
  SQL_TRY(st.bind_all(b.params));
  // Rows go to the visitor one at a time, so a large scan need not be held in memory. When the
  // visitor returns false the loop ends, and leaving the method resets the statement, which ends
  // the read. A visitor that runs the same statement text gets a fresh statement, as this one is
  // in use.
  while (SQL_TRY(st.step())) {
    ItemRow row{SQL_TRY(st.text(0)), SQL_TRY(st.text(1)), SQL_TRY(st.text(2))};
    if (!visit(std::move(row))) break;
  }
  return {};
}

errors::Result<std::vector<ItemRow>> Storage::collect_rows(const BuiltSql& b) {
  std::vector<ItemRow> out;
  QV_TRY(read_rows(b, [&](ItemRow&& r) {
    out.push_back(std::move(r));
    return true;
  }));
  return out;
}

errors::Result<std::vector<ItemRow>> Storage::scan_items(std::string_view table,
                                                         const ScanParams& p) {
  return collect_rows(qb::scan_items(QV_TRY(data_table_of(table)), p));
}
errors::Status Storage::scan_items_each(std::string_view table, const ScanParams& p,
                                        const RowVisitor& visit) {
  return read_rows(qb::scan_items(QV_TRY(data_table_of(table)), p), visit);
}
errors::Result<std::vector<ItemRow>> Storage::query_items(std::string_view table,
                                                          std::string_view pk,
                                                          const QueryParams& p) {
  return collect_rows(qb::query_items(QV_TRY(data_table_of(table)), pk, p));
}
errors::Status Storage::query_items_each(std::string_view table, std::string_view pk,
                                         const QueryParams& p, const RowVisitor& visit) {
  return read_rows(qb::query_items(QV_TRY(data_table_of(table)), pk, p), visit);
}

// SQLite changes this number when another connection commits to the file, not for writes made
// through this one; those are what write_generation_ counts. Kept figures need both to match.
errors::Result<std::int64_t> Storage::data_version() {
  auto st = SQL_TRY(conn_->prepare_cached("PRAGMA data_version"));
  if (!SQL_TRY(st.step())) return std::int64_t{0};
  return SQL_TRY(st.integer(0));
}

errors::Result<Storage::TableFigures> Storage::table_figures(std::string_view table) {
  const std::string stored = QV_TRY(data_table_of(table));
  // Taken before the count: if another connection commits in between, the figures are kept under
  // the old number and the next call counts again. The reverse order could keep stale figures
  // under the new number. Entries are keyed by stored name and shared with index_size_bytes.
  const std::int64_t version = QV_TRY(data_version());
  if (auto it = kept_figures_.find(stored); it != kept_figures_.end() &&
                                            it->second.generation == write_generation_ &&
                                            it->second.data_version == version)
    return it->second.figures;
  // One pass for both: the count the description always made and the stored sizes.
  auto st = SQL_TRY(conn_->prepare_cached("SELECT COUNT(*), COALESCE(SUM(item_size), 0) FROM " + qb::quoted(stored)));
  TableFigures f;
  if (SQL_TRY(st.step())) {
    f.item_count = SQL_TRY(st.integer(0));
    f.size_bytes = SQL_TRY(st.integer(1));
  }
  kept_figures_[stored] = {write_generation_, version, f};
  return f;
}

errors::Result<std::int64_t> Storage::index_size_bytes(std::string_view table, qb::IndexKind kind,
                                                       std::string_view index) {
  const std::string stored = QV_TRY(index_table_of(table, kind, index));
  const std::int64_t version = QV_TRY(data_version());
  if (auto it = kept_figures_.find(stored); it != kept_figures_.end() &&
                                            it->second.generation == write_generation_ &&
                                            it->second.data_version == version)
    return it->second.figures.size_bytes;
  // Index rows keep no size of their own: each row's item is measured as it is stored.
  auto st = SQL_TRY(conn_->prepare("SELECT item_json FROM " + qb::quoted(stored)));
  TableFigures f;
  while (SQL_TRY(st.step())) {
    ++f.item_count;
    auto item = types::item_from_json_text(SQL_TRY(st.text(0)));
    // An item that cannot be parsed still counts as a row but adds nothing to the size.
    if (item) f.size_bytes += static_cast<std::int64_t>(types::item_size(*item));
  }
  kept_figures_[stored] = {write_generation_, version, f};
  return f.size_bytes;
}

errors::Result<std::int64_t> Storage::count_items(std::string_view table) {
  auto st = SQL_TRY(conn_->prepare_cached(qb::count_items(QV_TRY(data_table_of(table)))));
  if (!SQL_TRY(st.step())) return std::int64_t{0};
  return SQL_TRY(st.integer(0));
}

// ---- secondary-index tables ------------------------------------------------------------------

errors::Status Storage::insert_index_item(std::string_view table, IndexKind kind, std::string_view index,
                                          std::string_view index_pk, std::string_view index_sk,
                                          std::string_view table_pk, std::string_view table_sk,
                                          std::string_view item_json) {
  ++write_generation_;
  return run_cached(qb::index_insert_sql(QV_TRY(index_table_of(table, kind, index)), kind),
                    {text(index_pk), text(index_sk), text(table_pk), text(table_sk), text(item_json)});
}
errors::Status Storage::insert_gsi_items(std::string_view table, std::string_view index,
                                         const std::vector<GsiItemRow>& rows) {
  // As in put_base_items, one statement is bound, run and reset for each row, and the generation
  // rises once for the whole batch.
  ++write_generation_;
  auto st = SQL_TRY(conn_->prepare_cached(qb::index_insert_sql(QV_TRY(index_table_of(table, qb::IndexKind::Gsi, index)), qb::IndexKind::Gsi)));
  for (const auto& r : rows) {
    SQL_TRY(st.bind_all({r.gsi_pk, r.gsi_sk, r.table_pk, r.table_sk, r.item_json}));
    SQL_TRY(st.run());
    st.reset();
  }
  return {};
}
errors::Status Storage::delete_index_item(std::string_view table, IndexKind kind, std::string_view index,
                                          std::string_view table_pk, std::string_view table_sk) {
  ++write_generation_;
  // Found by the base key, so the caller need not know which index key the item had when it was
  // written.
  return run_cached(qb::index_delete_sql(QV_TRY(index_table_of(table, kind, index)), kind), {text(table_pk), text(table_sk)});
}
errors::Result<std::vector<ItemRow>> Storage::scan_index_items(std::string_view table, IndexKind kind,
                                                               std::string_view index, const ScanParams& p) {
  return collect_rows(qb::scan_index_items(QV_TRY(index_table_of(table, kind, index)), kind, p));
}
errors::Status Storage::scan_index_items_each(std::string_view table, IndexKind kind, std::string_view index,
                                              const ScanParams& p, const RowVisitor& visit) {
  return read_rows(qb::scan_index_items(QV_TRY(index_table_of(table, kind, index)), kind, p), visit);
}
errors::Result<std::vector<ItemRow>> Storage::query_index_items(std::string_view table, IndexKind kind,
                                                                std::string_view index, std::string_view pk,
                                                                const QueryParams& p) {
  return collect_rows(qb::query_index_items(QV_TRY(index_table_of(table, kind, index)), kind, pk, p));
}
errors::Status Storage::query_index_items_each(std::string_view table, IndexKind kind, std::string_view index,
                                               std::string_view pk, const QueryParams& p,
                                               const RowVisitor& visit) {
  return read_rows(qb::query_index_items(QV_TRY(index_table_of(table, kind, index)), kind, pk, p), visit);
}
errors::Result<std::int64_t> Storage::get_lsi_partition_size(std::string_view table,
                                                             std::string_view index,
                                                             std::string_view pk) {
  auto b = qb::index_partition_size(QV_TRY(index_table_of(table, qb::IndexKind::Lsi, index)), pk);
  auto st = SQL_TRY(conn_->prepare_cached(b.sql));
  SQL_TRY(st.bind_all(b.params));
  if (!SQL_TRY(st.step())) return std::int64_t{0};
  return SQL_TRY(st.integer(0));
}

// ---- streams ---------------------------------------------------------------------------------

errors::Status Storage::enable_stream(std::string_view table, std::string_view view_type,
                                      std::string_view label) {
  return run_setting(
      "UPDATE _tables SET stream_enabled = 1, stream_view_type = ?1, stream_label = ?2 WHERE "
      "table_name = ?3",
      {text(view_type), text(label), text(table)}, table);
}

// Clears just the flag: the view type, the label and the records written so far stay.
errors::Status Storage::disable_stream(std::string_view table) {
  return run_setting("UPDATE _tables SET stream_enabled = 0 WHERE table_name = ?1",
                     {text(table)}, table);
}

errors::Status Storage::insert_stream_record_with_identity(
    std::string_view table, std::string_view event_name, std::string_view keys_json,
    const std::optional<std::string>& new_image, const std::optional<std::string>& old_image,
    std::string_view sequence_number, std::string_view shard_id, std::int64_t created_at,
    const std::optional<std::string>& user_identity) {
  // The sequence number and shard id are stored as the caller gives them; nothing here checks that
  // the number is new or higher than the last.
  return run_cached(
      "INSERT INTO _stream_records (table_name, event_name, keys_json, new_image, old_image, "
      "sequence_number, shard_id, created_at, user_identity) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
      "?7, ?8, ?9)",
      {text(table), text(event_name), text(keys_json), optional_text(new_image),
       optional_text(old_image), text(sequence_number), text(shard_id), created_at,
       optional_text(user_identity)});
}

errors::Result<std::vector<StreamRecord>> Storage::get_stream_records(std::string_view table,
                                                                      std::string_view shard_id,
                                                                      std::int64_t after,
                                                                      std::int64_t limit) {
  // Sequence numbers are stored as text, so they are cast for the comparison and the order: as
  // text, 10 would sort before 9. The bound is exclusive, so passing the last number already read
  // continues with the one after it.
  auto st = SQL_TRY(conn_->prepare_cached(
      "SELECT event_name, keys_json, new_image, old_image, sequence_number, created_at, "
      "user_identity FROM _stream_records WHERE table_name = ?1 AND shard_id = ?2 AND "
      "CAST(sequence_number AS INTEGER) > ?3 ORDER BY CAST(sequence_number AS INTEGER) ASC "
      "LIMIT ?4"));
  SQL_TRY(st.bind_all({text(table), text(shard_id), after, limit}));
  std::vector<StreamRecord> out;
  while (SQL_TRY(st.step())) {
    StreamRecord r;
    r.event_name = SQL_TRY(st.text(0));
    r.keys_json = SQL_TRY(st.text(1));
    r.new_image = SQL_TRY(st.optional_text(2));
    r.old_image = SQL_TRY(st.optional_text(3));
    r.sequence_number = SQL_TRY(st.text(4));
    r.created_at = SQL_TRY(st.integer(5));
    r.user_identity = SQL_TRY(st.optional_text(6));
    out.push_back(std::move(r));
  }
  return out;
}

errors::Result<ShardSequenceRange> Storage::get_shard_sequence_range(std::string_view table,
                                                                     std::string_view shard_id) {
  ShardSequenceRange out;
  // Two queries with a limit of one, ascending for the first number and descending for the last. A
  // shard without records sets neither, and a shard with one record gives the same number for
  // both.
  for (const char* dir : {"ASC", "DESC"}) {
    auto st = SQL_TRY(conn_->prepare_cached(
        std::string("SELECT sequence_number FROM _stream_records WHERE table_name = ?1 AND "
                    "shard_id = ?2 ORDER BY CAST(sequence_number AS INTEGER) ") +
        dir + " LIMIT 1"));
    SQL_TRY(st.bind_all({text(table), text(shard_id)}));
    if (SQL_TRY(st.step())) {
      (std::string_view(dir) == "ASC" ? out.first : out.last) = SQL_TRY(st.text(0));
    }
  }
  return out;
}

// The largest number over all shards of the table name plus one, so retired shards count: with 41
// as the highest stored number the result is 42, and with no records it is 1. Nothing is reserved;
// a second call before the record is inserted gives the same number, so both belong in one write
// transaction.
errors::Result<std::int64_t> Storage::next_stream_sequence_number(std::string_view table) {
  auto st = SQL_TRY(conn_->prepare_cached(
      "SELECT COALESCE(MAX(CAST(sequence_number AS INTEGER)), 0) + 1 FROM _stream_records "
      "WHERE table_name = ?1"));
  SQL_TRY(st.bind(1, text(table)));
  if (!SQL_TRY(st.step())) return std::int64_t{1};
  return SQL_TRY(st.integer(0));
}

// ---- transactions and batches ------------------------------------------------------------------

sqlite3* Storage::raw_handle() const { return conn_->raw(); }

// Prepared once and kept, as every write runs them: a batch would prepare them anew each time.
errors::Status Storage::begin_transaction() { return run_cached(kBeginImmediate, {}); }
// The commit and the rollback need a transaction that is open; SQLite reports a failure when there
// is none.
errors::Status Storage::commit_transaction() { return run_cached(kCommit, {}); }
errors::Status Storage::rollback_transaction() {
  ++write_generation_;  // a figure read inside the transaction may count what is undone
  return run_cached(kRollback, {});
}

errors::Status Storage::begin_read_transaction() {
  // A deferred transaction takes no write lock, so under WAL such a reader does not hold up a
  // writer.
  QV_TRY(run_cached(kBeginDeferred, {}));
  auto st = SQL_TRY(conn_->prepare_cached(kSnapshotRead));
  SQL_TRY(st.step());  // the snapshot stays with the transaction once the statement is reset
  return {};
}

errors::Status Storage::execute_batch(const std::string& sql) {
  // Raised and cleared before the batch runs, because a batch that fails halfway may already have
  // changed rows.
  ++write_generation_;
  // Statements of any kind may change catalogue rows behind the cache.
  metadata_cache_.clear();
  SQL_TRY(conn_->execute_batch(sql));
  return {};
}

}  // namespace tessaloy::storage
