// sql_builders: the text and bound values of every statement the store runs on data
// tables, index tables and the `_tables` row. Table and index names are the only caller
// texts that reach statement text, always escaped and double-quoted; every other value is
// bound to a numbered parameter. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.h"
#include "engine/storage/records.h"

namespace tessaloy::storage {

struct SqlNull {
  bool operator==(const SqlNull&) const = default;
};
struct SqlBlob {
  std::string bytes;
  bool operator==(const SqlBlob&) const = default;
};
// One value to bind: Text, Integer, Real, Blob or Null.
using SqlParam = std::variant<std::string, std::int64_t, double, SqlBlob, SqlNull>;

// A statement and its values, one per placeholder, bound to ?1, ?2, ... in order.
struct BuiltSql {
  std::string sql;
  std::vector<SqlParam> params;
};

namespace sql_builders {

// Doubles every double quote; changes nothing else.
std::string escape_table_name(std::string_view name);
// The escaped name between double quotes.
std::string quoted(std::string_view name);

// Names of a secondary index's table and of its base-key index.
std::string gsi_table_name(std::string_view table, std::string_view index);
std::string lsi_table_name(std::string_view table, std::string_view index);
std::string base_key_index_name(std::string_view index_table);

// ---- `_tables` rows ------------------------------------------------------------------
// Makes a fresh version-4 UUID as the row's table_id on every call.
// Fails only when no random id can be made.
common::Result<BuiltSql, std::string> insert_table_metadata(const storage::TableMetadata& m);
BuiltSql delete_table_metadata(std::string_view table);

// ---- data tables ---------------------------------------------------------------------
std::string create_data_table(std::string_view table);
// The index that serves segmented scans in prefix order, and its name.
std::string segment_index_name(std::string_view table);
std::string create_segment_index(std::string_view table);
std::string drop_data_table(std::string_view table);
BuiltSql table_exists(std::string_view table);
std::string get_item(std::string_view table);  // binds ?1 pk, ?2 sk
// The two row writes bind ?1 pk, ?2 sk, ?3 item_json, ?4 item_size, ?5 hash_prefix.
std::string put_item_with_hash(std::string_view table);
// The new item of a stored row whose key and hash prefix stay: no index holds the columns
// it sets, so only the row changes (no row is inserted when none matches).
std::string rewrite_item_in_place(std::string_view table);
// The batch insert, bound per row (pk, sk, item_json, item_size, cached_at, hash_prefix).
std::string put_base_items(std::string_view table);
// As put_base_items, but a row whose key is stored already is left alone (no change).
std::string insert_new_base_item(std::string_view table);
// The stored size of one row.
std::string get_item_size(std::string_view table);
BuiltSql delete_item(std::string_view table, std::string_view pk, std::string_view sk);
BuiltSql get_partition_size(std::string_view table, std::string_view pk);
std::string count_items(std::string_view table);
BuiltSql scan_items(std::string_view table, const storage::ScanParams& params);
BuiltSql query_items(std::string_view table, std::string_view pk,
                     const storage::QueryParams& params);

// The inclusive range of three-digit hash-prefix texts of segment `segment` of `total`.
struct SegmentRange {
  std::string lower;
  std::string upper;
};
SegmentRange segment_range(std::uint32_t segment, std::uint32_t total);

// ---- sort-key prefix ("begins_with") -------------------------------------------------
// The least key text above every text that begins with `prefix`, by bytes; none when no
// such text exists (the prefix is empty or all 0xFF bytes).
std::optional<std::string> prefix_successor(std::string_view prefix);
// A byte-exact, case-sensitive prefix condition over the column `sk` as a query fragment:
// "AND sk >= ?n AND sk < ?n+1" (or only the lower bound when there is no successor), with
// its values. The range keeps the primary-key index usable, unlike LIKE, which also folds
// ASCII case and treats % and _ as wildcards.
struct SkFragment {
  std::string sql;
  std::vector<std::string> values;
};
SkFragment sort_key_begins_with(std::string_view prefix_key_string, int first_placeholder);

// ---- secondary-index tables ----------------------------------------------------------
// The statements over an index table given by its stored name (the store resolves that
// name from the catalogue); the (table, index) forms below apply them to the usual name.
enum class IndexKind { Gsi, Lsi };
std::string create_index_table(std::string_view index_table, IndexKind kind);
std::string drop_index_table(std::string_view index_table);
std::string index_insert_sql(std::string_view index_table, IndexKind kind);
std::string index_delete_sql(std::string_view index_table, IndexKind kind);
BuiltSql scan_index_items(std::string_view index_table, IndexKind kind, const storage::ScanParams& params);
BuiltSql query_index_items(std::string_view index_table, IndexKind kind, std::string_view pk,
                           const storage::QueryParams& params);
BuiltSql index_partition_size(std::string_view index_table, std::string_view pk);

std::string create_gsi_table(std::string_view table, std::string_view index);
std::string create_lsi_table(std::string_view table, std::string_view index);
std::string drop_gsi_table(std::string_view table, std::string_view index);
std::string drop_lsi_table(std::string_view table, std::string_view index);
std::string gsi_insert_sql(std::string_view table, std::string_view index);
std::string lsi_insert_sql(std::string_view table, std::string_view index);
std::string delete_gsi_item(std::string_view table, std::string_view index);
std::string delete_lsi_item(std::string_view table, std::string_view index);
BuiltSql scan_gsi_items(std::string_view table, std::string_view index,
                        const storage::ScanParams& params);
BuiltSql scan_lsi_items(std::string_view table, std::string_view index,
                        const storage::ScanParams& params);
BuiltSql query_gsi_items(std::string_view table, std::string_view index, std::string_view pk,
                         const storage::QueryParams& params);
BuiltSql query_lsi_items(std::string_view table, std::string_view index, std::string_view pk,
                         const storage::QueryParams& params);
BuiltSql get_lsi_partition_size(std::string_view table, std::string_view index,
                                std::string_view pk);

// A fresh random version-4 UUID, 36 lower-case characters with hyphens.
common::Result<std::string, std::string> new_table_id();

}  // namespace sql_builders
}  // namespace tessaloy::storage
