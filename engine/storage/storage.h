// Storage: one tessaloy store, a SQLite database file or a private in-memory database. It
// owns the one SQLite connection, the table-metadata cache and the clock, creates the fixed
// tables, upgrades older layouts on opening, and offers every row operation the engine
// needs: the `_tables` catalogue with settings and tags, data tables, secondary-index
// tables and change records. It is the one door of the engine operations to their store.
//
// Not thread-safe and takes no lock of its own: a Storage is used only under the lock of
// its Database, or as one of the Database's read connections, by one thread at a time.
// Failures are TessaloyError values as they were met (mostly the Sqlite kind carrying
// SQLite's failure); an operation that reports one to its caller passes it through
// storage::operation_error (engine/storage/failure.h) once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/clock.h"
#include "engine/errors/error.h"
#include "engine/storage/failure.h"
#include "engine/storage/records.h"
#include "engine/storage/sql_builders.h"
#include "engine/types/table_settings.h"

struct sqlite3;

namespace tessaloy::storage {

namespace sqlite {
class Connection;
}

// The current layout version of a store file.
inline constexpr int kSchemaVersion = 8;

// How long a statement waits for another connection's lock before it fails as busy.
inline constexpr int kBusyTimeoutMs = 5000;

// Called once per row of a lazy read; return false to stop reading.
using RowVisitor = std::function<bool(ItemRow&& row)>;
// Which kind of secondary index an index call means: global or local.
using sql_builders::IndexKind;

// The names of the store's own tables, and SQLite's reserved prefix, cannot be table names:
// a table of that name would share (and could drop) the catalogue. ValidationException with
// the service's table-name pattern text.
errors::Status check_table_name_not_reserved(std::string_view table);

class Storage {
 public:
  // Opens (creating when missing) the file at `path` and brings its layout up to date.
  static errors::Result<Storage> open(const std::string& path);
  // A new private in-memory store that nothing else can reach.
  static errors::Result<Storage> memory();

  Storage(Storage&&) noexcept;
  Storage& operator=(Storage&&) noexcept;
  ~Storage();

  const Clock& clock() const { return *clock_; }
  const std::shared_ptr<Clock>& clock_handle() const { return clock_; }

  // ---- tables and metadata -------------------------------------------------------------
  errors::Result<bool> table_exists(std::string_view table);
  errors::Result<std::optional<TableMetadata>> get_table_metadata(std::string_view table);
  // The cached metadata itself, for the item operations that only read it: no copy of its
  // strings on every request. Null when there is no such table. A later change of the
  // table replaces the cache entry and leaves this one as it was read.
  errors::Result<std::shared_ptr<const TableMetadata>> shared_table_metadata(std::string_view table);
  errors::Result<std::vector<std::string>> list_table_names();
  errors::Result<std::vector<TableMetadata>> list_stream_enabled_tables();
  errors::Status insert_table_metadata(const TableMetadata& metadata);
  errors::Status update_table_metadata(std::string_view table,
                                       std::string_view attribute_definitions,
                                       const std::optional<std::string>& gsi_definitions);
  // Removes the row; the table's earlier change records are retired with it so that a new
  // table of the same name never shows them. True when a row was removed.
  errors::Result<bool> delete_table_metadata(std::string_view table);

  errors::Status update_ttl_config(std::string_view table,
                                   const std::optional<std::string>& attribute, bool enabled);
  errors::Status update_table_class(std::string_view table, std::string_view table_class);
  errors::Status update_billing_mode(std::string_view table, std::string_view mode);
  errors::Status update_deletion_protection(std::string_view table, bool enabled);
  errors::Status update_on_demand_throughput(std::string_view table, std::string_view json);
  errors::Status update_provisioned_throughput(std::string_view table, std::string_view json);
  errors::Status clear_provisioned_throughput(std::string_view table);

  // ---- tags ----------------------------------------------------------------------------
  errors::Result<std::vector<types::Tag>> get_tags(std::string_view table);
  errors::Status set_tags(std::string_view table, const std::vector<types::Tag>& tags);
  errors::Status remove_tags(std::string_view table, const std::vector<std::string>& keys);

  // ---- data tables and items -----------------------------------------------------------
  // The SQLite name of the table's data table as the catalogue row gives it (the table's own
  // name for every table that needed no other); the table's own name when it has no row.
  errors::Result<std::string> data_table_of(std::string_view table);
  // The SQLite name of one index table of the table, from the catalogue row likewise.
  errors::Result<std::string> index_table_of(std::string_view table,
                                             sql_builders::IndexKind kind,
                                             std::string_view index);
  errors::Status create_data_table(std::string_view table);
  errors::Status drop_data_table(std::string_view table);
  errors::Result<std::optional<std::string>> get_item(std::string_view table,
                                                      std::string_view pk, std::string_view sk);
  // Inserts or replaces the row (keeping a replaced row's cached_at); returns the previous
  // item JSON, if any.
  errors::Result<std::optional<std::string>> put_item_with_hash(
      std::string_view table, std::string_view pk, std::string_view sk,
      std::string_view item_json, std::int64_t item_size, std::string_view hash_prefix);
  // The same write for a caller that needs nothing of the row it replaces: the previous
  // text is never read.
  errors::Status put_item_row(std::string_view table, std::string_view pk, std::string_view sk,
                              std::string_view item_json, std::int64_t item_size,
                              std::string_view hash_prefix);
  // One cached statement for every row, in order; no transaction of its own.
  errors::Status put_base_items(std::string_view table, const std::vector<BaseItemRow>& rows);
  // Inserts the row unless a row of its key is stored already; true when it was inserted,
  // false when the stored row was left as it is. No transaction of its own.
  errors::Result<bool> insert_new_base_item(std::string_view table, const BaseItemRow& row);
  // The stored item_size of the row of that key, if there is one.
  errors::Result<std::optional<std::int64_t>> get_item_size(std::string_view table,
                                                            std::string_view pk,
                                                            std::string_view sk);
  errors::Result<std::optional<std::string>> delete_item(std::string_view table,
                                                         std::string_view pk,
                                                         std::string_view sk);
  errors::Result<std::int64_t> get_partition_size(std::string_view table, std::string_view pk);

  // Reads step through the statement one row at a time: the *_each forms hand each row to
  // the visitor (which may stop early), the list forms collect one page (bounded by the
  // params' limit).
  errors::Result<std::vector<ItemRow>> scan_items(std::string_view table,
                                                  const ScanParams& params);
  errors::Status scan_items_each(std::string_view table, const ScanParams& params,
                                 const RowVisitor& visit);
  errors::Result<std::vector<ItemRow>> query_items(std::string_view table, std::string_view pk,
                                                   const QueryParams& params);
  errors::Status query_items_each(std::string_view table, std::string_view pk,
                                  const QueryParams& params, const RowVisitor& visit);
  errors::Result<std::int64_t> count_items(std::string_view table);
  // The table's row count and the sum of its rows' item sizes, for DescribeTable. Kept
  // from the last call while nothing was written since (on this connection or another).
  struct TableFigures {
    std::int64_t item_count = 0;
    std::int64_t size_bytes = 0;
  };
  errors::Result<TableFigures> table_figures(std::string_view table);
  // The sum of the item sizes of an index table's rows (each row's item by the item-size
  // rule), kept the same way.
  errors::Result<std::int64_t> index_size_bytes(std::string_view table,
                                                sql_builders::IndexKind kind,
                                                std::string_view index);

  // ---- secondary-index tables ----------------------------------------------------------
  // The table of one global or local index (by `kind`) of `table`.
  errors::Status create_index_table(std::string_view table, IndexKind kind, std::string_view index);
  errors::Status drop_index_table(std::string_view table, IndexKind kind, std::string_view index);
  // The row of a global or local index (by `kind`) for the base item keyed (table_pk,
  // table_sk), keyed (index_pk, index_sk) in the index.
  errors::Status insert_index_item(std::string_view table, IndexKind kind, std::string_view index,
                                   std::string_view index_pk, std::string_view index_sk,
                                   std::string_view table_pk, std::string_view table_sk,
                                   std::string_view item_json);
  errors::Status insert_gsi_items(std::string_view table, std::string_view index,
                                  const std::vector<GsiItemRow>& rows);
  errors::Status delete_index_item(std::string_view table, IndexKind kind, std::string_view index,
                                   std::string_view table_pk, std::string_view table_sk);
  // An index's rows, all of them or one index partition's, in index key order.
  errors::Result<std::vector<ItemRow>> scan_index_items(std::string_view table, IndexKind kind,
                                                        std::string_view index, const ScanParams& params);
  errors::Status scan_index_items_each(std::string_view table, IndexKind kind, std::string_view index,
                                       const ScanParams& params, const RowVisitor& visit);
  errors::Result<std::vector<ItemRow>> query_index_items(std::string_view table, IndexKind kind,
                                                         std::string_view index, std::string_view pk,
                                                         const QueryParams& params);
  errors::Status query_index_items_each(std::string_view table, IndexKind kind, std::string_view index,
                                        std::string_view pk, const QueryParams& params,
                                        const RowVisitor& visit);
  errors::Result<std::int64_t> get_lsi_partition_size(std::string_view table,
                                                      std::string_view index,
                                                      std::string_view pk);

  // ---- streams -------------------------------------------------------------------------
  errors::Status enable_stream(std::string_view table, std::string_view view_type,
                               std::string_view label);
  errors::Status disable_stream(std::string_view table);
  errors::Status insert_stream_record_with_identity(
      std::string_view table, std::string_view event_name, std::string_view keys_json,
      const std::optional<std::string>& new_image, const std::optional<std::string>& old_image,
      std::string_view sequence_number, std::string_view shard_id, std::int64_t created_at,
      const std::optional<std::string>& user_identity);
  errors::Result<std::vector<StreamRecord>> get_stream_records(std::string_view table,
                                                               std::string_view shard_id,
                                                               std::int64_t after_sequence,
                                                               std::int64_t limit);
  errors::Result<ShardSequenceRange> get_shard_sequence_range(std::string_view table,
                                                              std::string_view shard_id);
  errors::Result<std::int64_t> next_stream_sequence_number(std::string_view table);

  // ---- transactions and batches --------------------------------------------------------
  errors::Status begin_transaction();     // "BEGIN IMMEDIATE"
  errors::Status commit_transaction();    // "COMMIT"
  errors::Status rollback_transaction();  // "ROLLBACK"
  // "BEGIN", then a read that takes the transaction's snapshot at once (a deferred BEGIN
  // would take it at its first read); ended with commit_transaction(). For the read
  // connections beside a writer, which begin a read for every request: the statements are
  // kept prepared.
  errors::Status begin_read_transaction();
  // Runs semicolon-separated statements on the connection as one batch.
  errors::Status execute_batch(const std::string& sql);

  // The SQLite handle, for diagnostics and tests; only under the Database lock.
  sqlite3* raw_handle() const;

  // How many times `_tables` was read for one table's metadata (cache misses); for tests.
  std::uint64_t metadata_row_reads() const { return metadata_row_reads_; }

 private:
  explicit Storage(std::unique_ptr<sqlite::Connection> conn);
  static errors::Result<Storage> open_with(const std::string& path, bool file);
  errors::Status initialize();
  static int parse_version(const std::string& text);
  errors::Status run_upgrades(int from_version);
  errors::Status migrate_v1_to_v2();
  errors::Status migrate_v2_to_v3();
  errors::Status migrate_v3_to_v4();
  errors::Status migrate_v4_to_v5();
  errors::Status migrate_v5_to_v6();
  errors::Status migrate_v6_to_v7();
  errors::Status migrate_v7_to_v8();
  // Whether SQLite would take `name` for a reserved name or for another object's (one that differs only in letter case).
  errors::Result<bool> name_taken(std::string_view name);
  // Keeps (or, with none, forgets) an index table's own stored name in the catalogue row.
  errors::Status record_index_table(std::string_view table, sql_builders::IndexKind kind,
                                    std::string_view index, const std::optional<std::string>& stored);
  errors::Status fill_hash_prefixes(const std::string& table, const std::string& key_schema);
  errors::Status run_setting(const std::string& sql, std::vector<SqlParam> params,
                             std::string_view table);
  errors::Status read_rows(const BuiltSql& built, const RowVisitor& visit);
  errors::Result<std::vector<ItemRow>> collect_rows(const BuiltSql& built);
  errors::Status write_tags(std::string_view table, const std::optional<std::string>& json);
  errors::Status run_cached(const std::string& sql,
                            const std::vector<SqlParam>& params);
  // Runs the statement `sql` builds on the stored name of `table`'s data table, once that
  // name is known not to be one SQLite reserves.
  errors::Status run_on_data_table(std::string_view table, std::string (*sql)(std::string_view stored));
  // Runs one of the two row writes (rewrite in place, replace) with its five bindings.
  errors::Status write_row(const std::string& sql, std::string_view pk, std::string_view sk,
                           std::string_view item_json, std::int64_t item_size, std::string_view hash_prefix);

  // SQLite's data version: it changes when another connection commits.
  errors::Result<std::int64_t> data_version();

  struct KeptFigures {
    std::uint64_t generation = 0;
    std::int64_t data_version = 0;
    TableFigures figures;
  };

  std::shared_ptr<Clock> clock_;
  std::unordered_map<std::string, std::shared_ptr<const TableMetadata>> metadata_cache_;
  // Counts the row writes of this connection; a kept figure older than it is recomputed.
  std::uint64_t write_generation_ = 1;
  std::unordered_map<std::string, KeptFigures> kept_figures_;  // by SQLite table name
  std::unique_ptr<sqlite::Connection> conn_;
  std::uint64_t metadata_row_reads_ = 0;
};

}  // namespace tessaloy::storage

namespace tessaloy {
using storage::Storage;
}  // namespace tessaloy
