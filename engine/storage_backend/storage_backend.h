// StorageBackend: the storage interface the engine operations are written against. Every
// entry calls the Storage operation of the same name and turns its failure into a
// BackendError (`to_backend_error`); the operation turns that back with
// `TessaloyError::from`. Bound at build time: Storage is the only implementation, and a
// StorageBackend is a cheap view of one (copy it freely).
//
// Thread safety: that of the Storage it views (used under the Database lock only).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/storage.h"
#include "engine/storage_backend/error.h"

namespace tessaloy::storage_backend {

// The value or the BackendError of one storage call; test it as a bool before reading value().
template <class T>
using BackendResult = common::Result<T, BackendError>;
// Success without a value (BackendError has no empty state, so the value side is Unit).
using BackendStatus = common::Result<common::Unit, BackendError>;

// Takes the result as an rvalue so that a success is moved out: a vector of rows passes through
// without its rows being copied. The error is translated only on failure, so a successful call
// pays for one test and a move.
template <class T>
BackendResult<T> to_backend(errors::Result<T>&& r) {
  if (!r) return common::Err{to_backend_error(r.error())};
  return std::move(r).value();
}
// The overload for calls that yield no value. As a non-template it wins over the template above
// wherever both would match equally well.
inline BackendStatus to_backend(errors::Status&& r) {
  if (!r) return common::Err{to_backend_error(r.error())};
  return common::Unit{};
}

// Holds only a pointer, so the Storage must outlive every copy of the view, and all copies act on
// the same store, including its open transaction. The entries add no checks, locking or retries of
// their own: arguments go on as given, and only the error type changes.
class StorageBackend {
 public:
  // Takes a reference, so a view cannot be made from a null pointer; explicit, so a Storage does
  // not turn into a view unasked.
  explicit StorageBackend(storage::Storage& storage) : s_(&storage) {}
  // Gives a mutable Storage even from a const view, as the view's constness does not reach the
  // store. Calls made through it report engine errors, not BackendErrors.
  storage::Storage& storage() const { return *s_; }

  // ---- tables and metadata
  BackendResult<bool> table_exists(std::string_view t) { return to_backend(s_->table_exists(t)); }
  // There are two layers to test: the result for a failed read, then the optional inside it, which
  // can be empty on success.
  BackendResult<std::optional<storage::TableMetadata>> get_table_metadata(std::string_view t) {
    return to_backend(s_->get_table_metadata(t));
  }
  // Moves a shared pointer instead of a whole TableMetadata. The object is const because others
  // may hold it too; changes go through the update entries below.
  BackendResult<std::shared_ptr<const storage::TableMetadata>> shared_table_metadata(std::string_view t) {
    return to_backend(s_->shared_table_metadata(t));
  }
  BackendResult<std::vector<std::string>> list_table_names() {
    return to_backend(s_->list_table_names());
  }
  // Unlike list_table_names this yields the full metadata of each table, so no second lookup per
  // name is needed.
  BackendResult<std::vector<storage::TableMetadata>> list_stream_enabled_tables() {
    return to_backend(s_->list_stream_enabled_tables());
  }
  // Writes the metadata alone; the table that holds the items is made by create_data_table.
  BackendStatus insert_table_metadata(const storage::TableMetadata& m) {
    return to_backend(s_->insert_table_metadata(m));
  }
  // Both definitions are JSON texts and are not parsed here. An absent gsi_definitions is passed
  // on as absent, which is not the same as the text "[]".
  BackendStatus update_table_metadata(std::string_view t, std::string_view attribute_definitions,
                                      const std::optional<std::string>& gsi_definitions) {
    return to_backend(s_->update_table_metadata(t, attribute_definitions, gsi_definitions));
  }
  // The bool sits inside the result: testing the result alone says only that the call worked, so
  // read value() for the answer. The same holds for table_exists.
  BackendResult<bool> delete_table_metadata(std::string_view t) {
    return to_backend(s_->delete_table_metadata(t));
  }
  // The attribute and the flag are separate arguments, and nothing here checks that an enabled TTL
  // comes with an attribute name.
  BackendStatus update_ttl_config(std::string_view t, const std::optional<std::string>& attr,
                                  bool enabled) {
    return to_backend(s_->update_ttl_config(t, attr, enabled));
  }
  BackendStatus update_table_class(std::string_view t, std::string_view c) {
    return to_backend(s_->update_table_class(t, c));
  }
  BackendStatus update_billing_mode(std::string_view t, std::string_view m) {
    return to_backend(s_->update_billing_mode(t, m));
  }
  BackendStatus update_deletion_protection(std::string_view t, bool enabled) {
    return to_backend(s_->update_deletion_protection(t, enabled));
  }
  // The JSON text goes to the store unparsed, so the caller must have validated it.
  BackendStatus update_on_demand_throughput(std::string_view t, std::string_view json) {
    return to_backend(s_->update_on_demand_throughput(t, json));
  }
  BackendStatus update_provisioned_throughput(std::string_view t, std::string_view json) {
    return to_backend(s_->update_provisioned_throughput(t, json));
  }
  // An entry of its own because update_provisioned_throughput takes a string_view, which cannot
  // say "no value".
  BackendStatus clear_provisioned_throughput(std::string_view t) {
    return to_backend(s_->clear_provisioned_throughput(t));
  }

  // ---- tags
  BackendResult<std::vector<types::Tag>> get_tags(std::string_view t) {
    return to_backend(s_->get_tags(t));
  }
  BackendStatus set_tags(std::string_view t, const std::vector<types::Tag>& tags) {
    return to_backend(s_->set_tags(t, tags));
  }
  // Takes tag keys only, while set_tags takes whole tags.
  BackendStatus remove_tags(std::string_view t, const std::vector<std::string>& keys) {
    return to_backend(s_->remove_tags(t, keys));
  }

  // ---- data tables and items
  BackendStatus create_data_table(std::string_view t) { return to_backend(s_->create_data_table(t)); }
  // Metadata and index tables have removal entries of their own, so the caller decides how the
  // steps are grouped, for instance in one transaction.
  BackendStatus drop_data_table(std::string_view t) { return to_backend(s_->drop_data_table(t)); }
  // The keys are in their stored text form with a type prefix, such as "S:u1" for the string u1; a
  // bare "u1" would name a different key.
  BackendResult<std::optional<std::string>> get_item(std::string_view t, std::string_view pk,
                                                     std::string_view sk) {
    return to_backend(s_->get_item(t, pk, sk));
  }
  // The hash prefix comes from the caller and is not checked against pk. It should be
  // compute_hash_prefix of the partition key's attribute value, the same value the layout upgrade
  // fills in for older rows, or segmented scans will misplace the row.
  BackendResult<std::optional<std::string>> put_item_with_hash(
      std::string_view t, std::string_view pk, std::string_view sk, std::string_view item_json,
      std::int64_t item_size, std::string_view hash_prefix) {
    return to_backend(s_->put_item_with_hash(t, pk, sk, item_json, item_size, hash_prefix));
  }
  // Takes the same arguments as put_item_with_hash but returns no item text, for callers that have
  // no use for it.
  BackendStatus put_item_row(std::string_view t, std::string_view pk, std::string_view sk,
                             std::string_view item_json, std::int64_t item_size, std::string_view hash_prefix) {
    return to_backend(s_->put_item_row(t, pk, sk, item_json, item_size, hash_prefix));
  }
  // One status covers the whole batch; a failure does not tell which row caused it.
  BackendStatus put_base_items(std::string_view t, const std::vector<storage::BaseItemRow>& rows) {
    return to_backend(s_->put_base_items(t, rows));
  }
  BackendResult<std::optional<std::string>> delete_item(std::string_view t, std::string_view pk,
                                                        std::string_view sk) {
    return to_backend(s_->delete_item(t, pk, sk));
  }
  // Collects the rows in a vector, so the whole page is in memory before the caller sees the first
  // one.
  BackendResult<std::vector<storage::ItemRow>> query_items(std::string_view t,
                                                           std::string_view pk,
                                                           const storage::QueryParams& p) {
    return to_backend(s_->query_items(t, pk, p));
  }
  // Hands over rows as they are read; the visitor answers false to stop early. It runs inside this
  // call, while the read is still going on.
  BackendStatus query_items_each(std::string_view t, std::string_view pk,
                                 const storage::QueryParams& p, const storage::RowVisitor& v) {
    return to_backend(s_->query_items_each(t, pk, p, v));
  }
  // With segment and total_segments set, a scan covers one share of the table: segments 0 to 3 of
  // 4 together find all its rows.
  BackendResult<std::vector<storage::ItemRow>> scan_items(std::string_view t,
                                                          const storage::ScanParams& p) {
    return to_backend(s_->scan_items(t, p));
  }
  BackendStatus scan_items_each(std::string_view t, const storage::ScanParams& p,
                                const storage::RowVisitor& v) {
    return to_backend(s_->scan_items_each(t, p, v));
  }
  BackendResult<std::int64_t> count_items(std::string_view t) {
    return to_backend(s_->count_items(t));
  }
  BackendResult<std::int64_t> get_partition_size(std::string_view t, std::string_view pk) {
    return to_backend(s_->get_partition_size(t, pk));
  }
  // Needs the index name as well as the table's, since a table can have several local indexes.
  BackendResult<std::int64_t> get_lsi_partition_size(std::string_view t, std::string_view i,
                                                     std::string_view pk) {
    return to_backend(s_->get_lsi_partition_size(t, i, pk));
  }

  // ---- index tables
  BackendStatus create_gsi_table(std::string_view t, std::string_view i) {
    return to_backend(s_->create_gsi_table(t, i));
  }
  BackendStatus drop_gsi_table(std::string_view t, std::string_view i) {
    return to_backend(s_->drop_gsi_table(t, i));
  }
  // The index key comes first, then the key of the base item. Together they identify the row, so
  // two items with equal index keys can both be stored. All seven arguments are string_views, so a
  // swapped pair compiles without a warning.
  BackendStatus insert_gsi_item(std::string_view t, std::string_view i, std::string_view gsi_pk,
                                std::string_view gsi_sk, std::string_view table_pk,
                                std::string_view table_sk, std::string_view item_json) {
    return to_backend(s_->insert_gsi_item(t, i, gsi_pk, gsi_sk, table_pk, table_sk, item_json));
  }
  BackendStatus insert_gsi_items(std::string_view t, std::string_view i,
                                 const std::vector<storage::GsiItemRow>& rows) {
    // As with put_base_items, a failure does not name the row at fault.
    return to_backend(s_->insert_gsi_items(t, i, rows));
  }
  // Finds the row by the base item's key, so the caller need not know which index key the item had
  // before.
  BackendStatus delete_gsi_item(std::string_view t, std::string_view i, std::string_view table_pk,
                                std::string_view table_sk) {
    return to_backend(s_->delete_gsi_item(t, i, table_pk, table_sk));
  }
  // Here pk is a partition key of the index, not of the base table. Both names are needed because
  // an index table is named after both, as in "Users::gsi::ByName".
  BackendResult<std::vector<storage::ItemRow>> query_gsi_items(std::string_view t,
                                                               std::string_view i,
                                                               std::string_view pk,
                                                               const storage::QueryParams& p) {
    return to_backend(s_->query_gsi_items(t, i, pk, p));
  }
  // The visitor form of query_gsi_items, with the same rule for stopping early.
  BackendStatus query_gsi_items_each(std::string_view t, std::string_view i, std::string_view pk,
                                     const storage::QueryParams& p,
                                     const storage::RowVisitor& v) {
    return to_backend(s_->query_gsi_items_each(t, i, pk, p, v));
  }
  BackendResult<std::vector<storage::ItemRow>> scan_gsi_items(std::string_view t,
                                                              std::string_view i,
                                                              const storage::ScanParams& p) {
    return to_backend(s_->scan_gsi_items(t, i, p));
  }
  BackendStatus scan_gsi_items_each(std::string_view t, std::string_view i,
                                    const storage::ScanParams& p, const storage::RowVisitor& v) {
    return to_backend(s_->scan_gsi_items_each(t, i, p, v));
  }
  BackendStatus create_lsi_table(std::string_view t, std::string_view i) {
    return to_backend(s_->create_lsi_table(t, i));
  }
  BackendStatus drop_lsi_table(std::string_view t, std::string_view i) {
    return to_backend(s_->drop_lsi_table(t, i));
  }
  // Same order as insert_gsi_item: the key within the index, then the base item's key. A local
  // index shares the table's partition key, so the sort key is what sets its order apart.
  BackendStatus insert_lsi_item(std::string_view t, std::string_view i, std::string_view pk,
                                std::string_view sk, std::string_view base_pk,
                                std::string_view base_sk, std::string_view item_json) {
    return to_backend(s_->insert_lsi_item(t, i, pk, sk, base_pk, base_sk, item_json));
  }
  // Takes the base item's key, like delete_gsi_item, and not the index's sort key.
  BackendStatus delete_lsi_item(std::string_view t, std::string_view i, std::string_view base_pk,
                                std::string_view base_sk) {
    return to_backend(s_->delete_lsi_item(t, i, base_pk, base_sk));
  }
  BackendResult<std::vector<storage::ItemRow>> query_lsi_items(std::string_view t,
                                                               std::string_view i,
                                                               std::string_view pk,
                                                               const storage::QueryParams& p) {
    return to_backend(s_->query_lsi_items(t, i, pk, p));
  }
  BackendStatus query_lsi_items_each(std::string_view t, std::string_view i, std::string_view pk,
                                     const storage::QueryParams& p,
                                     const storage::RowVisitor& v) {
    return to_backend(s_->query_lsi_items_each(t, i, pk, p, v));
  }
  BackendResult<std::vector<storage::ItemRow>> scan_lsi_items(std::string_view t,
                                                              std::string_view i,
                                                              const storage::ScanParams& p) {
    return to_backend(s_->scan_lsi_items(t, i, p));
  }
  // The visitor form of scan_lsi_items; a false answer ends the scan there.
  BackendStatus scan_lsi_items_each(std::string_view t, std::string_view i,
                                    const storage::ScanParams& p, const storage::RowVisitor& v) {
    return to_backend(s_->scan_lsi_items_each(t, i, p, v));
  }

  // ---- streams
  BackendStatus enable_stream(std::string_view t, std::string_view view_type,
                              std::string_view label) {
    // The view type goes before the label; both are plain text, so the compiler will not notice a
    // swap.
    return to_backend(s_->enable_stream(t, view_type, label));
  }
  BackendStatus disable_stream(std::string_view t) { return to_backend(s_->disable_stream(t)); }
  // Forwards with no user identity.
  BackendStatus insert_stream_record(std::string_view t, std::string_view event_name,
                                     std::string_view keys_json,
                                     const std::optional<std::string>& new_image,
                                     const std::optional<std::string>& old_image,
                                     std::string_view sequence_number, std::string_view shard_id,
                                     std::int64_t created_at) {
    // A caller that has an identity to record must call insert_stream_record_with_identity on
    // storage() directly.
    return to_backend(s_->insert_stream_record_with_identity(
        t, event_name, keys_json, new_image, old_image, sequence_number, shard_id, created_at,
        std::nullopt));
  }
  // The shard id is not translated here, so an id received from a client must first go through
  // stored_stream_shard_id. The last two arguments are both 64-bit integers: the position first,
  // then the row limit.
  BackendResult<std::vector<storage::StreamRecord>> get_stream_records(std::string_view t,
                                                                       std::string_view shard,
                                                                       std::int64_t after,
                                                                       std::int64_t limit) {
    return to_backend(s_->get_stream_records(t, shard, after, limit));
  }
  // Expects the stored form of the shard id, like get_stream_records.
  BackendResult<storage::ShardSequenceRange> get_shard_sequence_range(std::string_view t,
                                                                      std::string_view shard) {
    return to_backend(s_->get_shard_sequence_range(t, shard));
  }
  // Yields a number, while insert_stream_record takes the sequence number as text, so the caller
  // does the formatting.
  BackendResult<std::int64_t> next_stream_sequence_number(std::string_view t) {
    return to_backend(s_->next_stream_sequence_number(t));
  }

  // ---- transactions
  BackendStatus begin_transaction() { return to_backend(s_->begin_transaction()); }
  // Nothing here ends a transaction when a view goes out of scope: after begin_transaction the
  // caller must reach this or rollback_transaction on each path, error returns included.
  BackendStatus commit_transaction() { return to_backend(s_->commit_transaction()); }
  BackendStatus rollback_transaction() { return to_backend(s_->rollback_transaction()); }

 private:
  // Not owned, and set from a reference. A pointer and not a reference member, so that views stay
  // assignable.
  storage::Storage* s_;
};

}  // namespace tessaloy::storage_backend

namespace tessaloy {
using storage_backend::StorageBackend;
}  // namespace tessaloy
