// Records the store hands to and takes from the engine operations: one table's catalogue
// row, the rows of data and index tables, page requests of scans and queries, and change
// records. Plain values; copy freely.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaloy::storage {

// One `_tables` row (every column but `tags`). JSON columns are kept as their text.
struct TableMetadata {
  std::string table_name;
  std::string key_schema;
  std::string attribute_definitions;
  std::optional<std::string> gsi_definitions;
  std::optional<std::string> lsi_definitions;
  bool stream_enabled = false;
  std::optional<std::string> stream_view_type;
  std::optional<std::string> stream_label;
  std::optional<std::string> ttl_attribute;
  bool ttl_enabled = false;
  std::int64_t created_at = 0;
  std::string table_status = "ACTIVE";
  std::optional<std::string> billing_mode;
  std::optional<std::string> provisioned_throughput;
  std::optional<std::string> sse_specification;
  std::optional<std::string> table_class;
  bool deletion_protection_enabled = false;
  std::optional<std::string> on_demand_throughput;
  std::optional<std::string> table_id;
  // The SQLite name of the table's data table when it is not the table's own name: a name
  // that equals another SQLite object's name under SQLite's case folding ("orders" beside
  // "Orders", "_TABLES") is stored under a name of its own. Absent for every other table.
  std::optional<std::string> data_table;
  // The index tables that are not named by the usual rule (an index name differing only in
  // case from another of the table): a JSON object from "gsi::{index}" or "lsi::{index}"
  // to the index table's SQLite name. Absent when there is none.
  std::optional<std::string> index_tables;

  bool operator==(const TableMetadata&) const = default;
};

// One row of a data-table or index-table read: the two index (or table) key strings and
// the stored item JSON.
struct ItemRow {
  std::string pk;
  std::string sk;
  std::string item_json;

  bool operator==(const ItemRow&) const = default;
};

// One row for the batch writer of a data table.
struct BaseItemRow {
  std::string pk;
  std::string sk;
  std::string item_json;
  std::int64_t item_size = 0;
  std::optional<double> cached_at;
  std::string hash_prefix;
};

// One row for the batch insert of a global secondary index table.
struct GsiItemRow {
  std::string gsi_pk;
  std::string gsi_sk;
  std::string table_pk;
  std::string table_sk;
  std::string item_json;
};

// One page of a scan (data or index table).
struct ScanParams {
  std::optional<std::uint64_t> limit;
  std::optional<std::uint32_t> segment;
  std::optional<std::uint32_t> total_segments;
  std::optional<std::string> start_pk;
  std::optional<std::string> start_sk;
  std::optional<std::string> start_base_pk;  // index tables only
  std::optional<std::string> start_base_sk;  // index tables only
  // Segmented data-table scans: the hash prefix of the exclusive start row, computed by the
  // caller from the start key's partition value (`storage::compute_hash_prefix`). With it
  // the page continues after the start position even when that row has been deleted since
  // the previous page; without it the prefix is looked up from the stored row.
  std::optional<std::string> start_hash_prefix;
};

// One page of a query over one partition (data or index table).
struct QueryParams {
  std::optional<std::uint64_t> limit;
  std::vector<std::string> sk_values;       // bound from ?2 on, in order
  std::optional<std::string> sk_condition;  // SQL over the column `sk`, each part "AND ..."
  std::optional<std::string> start_sk;
  std::optional<std::string> start_base_pk;  // index tables only
  std::optional<std::string> start_base_sk;  // index tables only
  bool forward = true;
};

// A change record read back from `_stream_records`.
struct StreamRecord {
  std::string event_name;
  std::string keys_json;
  std::optional<std::string> new_image;
  std::optional<std::string> old_image;
  std::string sequence_number;
  std::int64_t created_at = 0;
  std::optional<std::string> user_identity;

  bool operator==(const StreamRecord&) const = default;
};

// The lowest and highest sequence numbers of one shard (both absent when it is empty).
struct ShardSequenceRange {
  std::optional<std::string> first;
  std::optional<std::string> last;
};

}  // namespace tessaloy::storage

namespace tessaloy {
using storage::TableMetadata;
}  // namespace tessaloy
