// Test fixture of the change-stream operations: an in-memory Database whose tables, items
// and change records are written straight through the store (the item operations are not
// needed to produce records), read back through the Database's stream methods.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/actions/streams/get_records.h"
#include "engine/actions/streams/get_shard_iterator.h"
#include "engine/database.h"
#include "engine/database_testing.h"
#include "engine/storage/stream_shard.h"
#include "engine/streams/streams.h"

namespace tessaloy::actions::stream_testing {

inline constexpr const char* kKeySchema = R"([{"AttributeName":"pk","KeyType":"HASH"}])";
inline constexpr const char* kAttributeDefinitions =
    R"([{"AttributeName":"pk","AttributeType":"S"}])";
inline constexpr std::int64_t kCreatedAt = 1718000000;

// An item {"pk": S pk, "v": N v}.
inline Item item(const std::string& pk, const std::string& v) {
  return Item{{"pk", AttributeValue::s(pk)}, {"v", AttributeValue::n(v)}};
}

class StreamsDb : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Database::memory();
    ASSERT_TRUE(opened);
    db_.emplace(std::move(opened).value());
  }

  Database& db() { return *db_; }

  // Runs `op(storage)`, which must succeed.
  template <class F>
  void with_store(F&& op) {
    auto r = db().with_storage_for_testing([&](storage::Storage& s) -> errors::Status {
      op(s);
      return {};
    });
    ASSERT_TRUE(r);
  }

  // The metadata of a table keyed by "pk", created at kCreatedAt.
  static TableMetadata keyed_by_pk(const std::string& name) {
    TableMetadata m;
    m.table_name = name;
    m.key_schema = kKeySchema;
    m.attribute_definitions = kAttributeDefinitions;
    m.created_at = kCreatedAt;
    return m;
  }

  // A table keyed by "pk" whose stream is on with this view type and label.
  void make_table(const std::string& name, const std::string& view_type = "NEW_AND_OLD_IMAGES",
                  const std::string& label = "1718000000.000000001") {
    with_store([&](storage::Storage& s) {
      TableMetadata m = keyed_by_pk(name);
      m.billing_mode = "PAY_PER_REQUEST";
      ASSERT_TRUE(s.insert_table_metadata(m));
      ASSERT_TRUE(s.create_data_table(name));
      ASSERT_TRUE(s.enable_stream(name, view_type, label));
    });
  }

  // A table whose stream is on but whose row holds no view type and no label (switched on
  // by SQL before anything read the row, so no cached metadata hides the change).
  void make_bare_stream_table(const std::string& name) {
    with_store([&](storage::Storage& s) {
      ASSERT_TRUE(s.insert_table_metadata(keyed_by_pk(name)));
      ASSERT_TRUE(s.create_data_table(name));
      ASSERT_TRUE(s.execute_batch("UPDATE _tables SET stream_enabled = 1 WHERE table_name = '" +
                                  name + "'"));
    });
  }

  void disable_stream(const std::string& name) {
    with_store([&](storage::Storage& s) { ASSERT_TRUE(s.disable_stream(name)); });
  }

  // Writes the item as PutItem would (row, then change record); returns nothing.
  void put(const std::string& table, const Item& new_item) {
    with_store([&](storage::Storage& s) {
      auto meta = s.get_table_metadata(table);
      ASSERT_TRUE(meta && *meta);
      const std::string& pk = new_item.at("pk").text();
      auto old_json = s.put_item_with_hash(table, pk, "", types::item_to_json(new_item),
                                           static_cast<std::int64_t>(types::item_size(new_item)),
                                           "");
      ASSERT_TRUE(old_json);
      std::optional<Item> old_item;
      if (*old_json) old_item = types::item_from_json_text(**old_json).value();
      ASSERT_TRUE(streams::record_stream_event(s, **meta, table, old_item, new_item));
    });
  }

  // Deletes the item of this key as DeleteItem would.
  void remove(const std::string& table, const std::string& pk) {
    with_store([&](storage::Storage& s) {
      auto meta = s.get_table_metadata(table);
      ASSERT_TRUE(meta && *meta);
      auto old_json = s.delete_item(table, pk, "");
      ASSERT_TRUE(old_json && *old_json);
      const Item old_item = types::item_from_json_text(**old_json).value();
      ASSERT_TRUE(streams::record_stream_event(s, **meta, table, old_item, std::nullopt));
    });
  }

  // Stores a raw change record in the table's live shard.
  void store_record(const std::string& table, const std::string& sequence_number,
                    const std::string& keys_json = R"({"pk":{"S":"a"}})",
                    const std::optional<std::string>& new_image = std::nullopt,
                    const std::optional<std::string>& old_image = std::nullopt,
                    const std::optional<std::string>& user_identity = std::nullopt) {
    with_store([&](storage::Storage& s) {
      ASSERT_TRUE(s.insert_stream_record_with_identity(
          table, "INSERT", keys_json, new_image, old_image, sequence_number,
          storage::stream_shard_id(table), kCreatedAt, user_identity));
    });
  }

  static std::string arn(const std::string& table,
                         const std::string& label = "1718000000.000000001") {
    return "arn:aws:dynamodb:tessaloy:000000000000:table/" + table + "/stream/" + label;
  }

  // A GetShardIterator answer that must succeed.
  std::string iterator(const std::string& table, const std::string& type,
                       const std::optional<std::string>& sequence_number = std::nullopt) {
    GetShardIteratorRequest request{arn(table), storage::stream_shard_id(table), type,
                                    sequence_number};
    auto r = db().get_shard_iterator(request);
    EXPECT_TRUE(r) << (r ? "" : r.error().fmt());
    return r ? r->shard_iterator.value_or("") : "";
  }

  // A GetRecords answer that must succeed.
  GetRecordsResponse read(const std::string& shard_iterator,
                          std::optional<std::size_t> limit = std::nullopt) {
    GetRecordsRequest request;
    request.shard_iterator = shard_iterator;
    if (limit) request.limit = common::json::usize(*limit);
    auto r = db().get_records(request);
    EXPECT_TRUE(r) << (r ? "" : r.error().fmt());
    return r ? std::move(r).value() : GetRecordsResponse{};
  }

  std::optional<Database> db_;
};

}  // namespace tessaloy::actions::stream_testing
