/*
 * Checks stream capture against an in-memory store: which event, keys and images a write records,
 * how records are numbered and read back, and the key and label helpers. The fixture's make
 * creates a table and optionally turns its stream on, the tests pass the metadata it returns to
 * record_stream_event, and records reads the table's shard back. That metadata is a snapshot, so a
 * test that switches a stream later must fetch it again before recording.
 */
#include "engine/streams/streams.h"

#include <gtest/gtest.h>

#include "engine/storage/stream_shard.h"

namespace tessaloy::streams {
namespace {

using storage::Storage;
using storage::TableMetadata;

constexpr const char* kKeySchema =
    R"([{"AttributeName":"pk","KeyType":"HASH"},{"AttributeName":"sk","KeyType":"RANGE"}])";

// Builds an item with both key attributes and one number that is not a key, so a test can tell
// keys from full images.
Item item(const std::string& pk, const std::string& sk, const std::string& v) {
  return Item{{"pk", AttributeValue::s(pk)}, {"sk", AttributeValue::s(sk)},
              {"v", AttributeValue::n(v)}};
}

class Streams : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so tables and sequence numbers never carry over
  // from one test to the next.
  void SetUp() override {
    auto opened = Storage::memory();
    ASSERT_TRUE(opened);
    store_.emplace(std::move(opened).value());
  }
  Storage& s() { return *store_; }
  // Creates the table's row and turns its stream on (view type absent when empty).
  TableMetadata make(const std::string& name, const std::string& view) {
    TableMetadata m;
    m.table_name = name;
    m.key_schema = kKeySchema;
    m.attribute_definitions = "[]";
    EXPECT_TRUE(s().insert_table_metadata(m));
    if (!view.empty()) EXPECT_TRUE(s().enable_stream(name, view, "1.000000000"));
    // Reads the row back instead of returning m, because m was filled in before the stream was
    // switched on and does not show it.
    return *s().get_table_metadata(name).value();
  }
  std::vector<storage::StreamRecord> records(const std::string& t) {
    // Starts after number 0, which is before the first record, and takes at most 1000, more than a
    // test here writes.
    return s().get_stream_records(t, storage::stream_shard_id(t), 0, 1000).value();
  }

  // Optional because the store can only be filled in once SetUp has checked that opening
  // succeeded.
  std::optional<Storage> store_;
};

TEST_F(Streams, EventsAndImagesByViewType) {
  struct Case {
    const char* view;
    bool insert_new, modify_new, modify_old, remove_old;
  };
  // The last case shows that an unknown view type behaves like KEYS_ONLY: the records are still
  // written, without images.
  for (const Case& c : {Case{"NEW_AND_OLD_IMAGES", true, true, true, true},
                        Case{"NEW_IMAGE", true, true, false, false},
                        Case{"OLD_IMAGE", false, false, true, true},
                        Case{"KEYS_ONLY", false, false, false, false},
                        Case{"SOMETHING_ELSE", false, false, false, false}}) {
    // A table per case keeps the numbering apart, so the third record is number 3 in every round
    // although the store is shared.
    const std::string t = std::string("T_") + c.view;
    TableMetadata m = make(t, c.view);
    // The two items differ only in the attribute outside the key, so all three records must show
    // the same keys while the images can be told apart.
    const Item a = item("p", "s", "1"), b = item("p", "s", "2");
    ASSERT_TRUE(record_stream_event(s(), m, t, std::nullopt, a));
    ASSERT_TRUE(record_stream_event(s(), m, t, a, b));
    ASSERT_TRUE(record_stream_event(s(), m, t, b, std::nullopt));
    ASSERT_TRUE(record_stream_event(s(), m, t, std::nullopt, std::nullopt));  // nothing
    auto r = records(t);
    ASSERT_EQ(r.size(), 3u) << c.view;
    EXPECT_EQ(r[0].event_name, "INSERT");
    EXPECT_EQ(r[1].event_name, "MODIFY");
    EXPECT_EQ(r[2].event_name, "REMOVE");
    for (const auto& rec : r) {
      EXPECT_EQ(rec.keys_json, R"({"pk":{"S":"p"},"sk":{"S":"s"}})");
      EXPECT_EQ(rec.user_identity, std::nullopt);
      EXPECT_GT(rec.created_at, 1700000000);
    }
    EXPECT_EQ(r[0].new_image.has_value(), c.insert_new) << c.view;
    // An insert has no old item and a removal no new one, so these images are absent whatever the
    // view type asks for.
    EXPECT_FALSE(r[0].old_image) << c.view;
    EXPECT_EQ(r[1].new_image.has_value(), c.modify_new) << c.view;
    EXPECT_EQ(r[1].old_image.has_value(), c.modify_old) << c.view;
    EXPECT_FALSE(r[2].new_image) << c.view;
    EXPECT_EQ(r[2].old_image.has_value(), c.remove_old) << c.view;
    if (c.modify_new) EXPECT_EQ(*r[1].new_image, types::item_to_json(b));
    if (c.modify_old) EXPECT_EQ(*r[1].old_image, types::item_to_json(a));
    EXPECT_EQ(r[2].sequence_number, "3");
  }
}

TEST_F(Streams, NoViewTypeMeansNewAndOldImages) {
  TableMetadata m = make("T", "");
  ASSERT_TRUE(s().enable_stream("T", "NEW_AND_OLD_IMAGES", "x"));
  // Clears the view type directly in the table's row, with the stream still on. Enabling comes
  // first because that drops the row make had cached; the read below then sees the NULL.
  ASSERT_TRUE(s().execute_batch("UPDATE _tables SET stream_view_type = NULL"));
  m = *s().get_table_metadata("T").value();  // the stream switch dropped the cache entry
  ASSERT_TRUE(m.stream_enabled);
  ASSERT_FALSE(m.stream_view_type);
  ASSERT_TRUE(record_stream_event(s(), m, "T", item("p", "s", "1"), item("p", "s", "2")));
  auto r = records("T");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_TRUE(r[0].new_image && r[0].old_image);
}

TEST_F(Streams, StreamOffRecordsNothing) {
  TableMetadata m = make("T", "");
  ASSERT_TRUE(record_stream_event(s(), m, "T", std::nullopt, item("p", "s", "1")));
  EXPECT_TRUE(records("T").empty());
  // The first number is still free, which shows that the skipped write did not use one up.
  EXPECT_EQ(s().next_stream_sequence_number("T").value(), 1);
}

TEST_F(Streams, NumberingReadingAndRanges) {
  TableMetadata m = make("T", "KEYS_ONLY");
  TableMetadata other = make("U", "KEYS_ONLY");
  // Ten records are needed to reach a two-digit number: "10" sorts before "9" as text, so the
  // reads below would fail if numbers were compared as strings.
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(record_stream_event(s(), m, "T", std::nullopt, item("p", std::to_string(i), "1")));
  }
  ASSERT_TRUE(record_stream_event(s(), other, "U", std::nullopt, item("p", "s", "1")));
  const std::string shard = storage::stream_shard_id("T");
  EXPECT_EQ(shard, "shardId-00000001-T");
  // The start number is exclusive: reading after 9 returns record 10 alone.
  auto after9 = s().get_stream_records("T", shard, 9, 100).value();
  ASSERT_EQ(after9.size(), 1u);
  EXPECT_EQ(after9[0].sequence_number, "10");
  // Starting after 3 with a limit of 2 gives records 4 and 5, in ascending order.
  auto two = s().get_stream_records("T", shard, 3, 2).value();
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].sequence_number, "4");
  EXPECT_EQ(two[1].sequence_number, "5");
  auto range = s().get_shard_sequence_range("T", shard).value();
  EXPECT_EQ(range.first, "1");
  EXPECT_EQ(range.last, "10");
  // A shard without records is no error; it gives a range with neither end set.
  auto empty = s().get_shard_sequence_range("T", "shardId-00000001-other").value();
  EXPECT_FALSE(empty.first || empty.last);
  // Table and shard must both match, so asking for T with U's shard finds nothing although both
  // tables hold records.
  EXPECT_TRUE(s().get_stream_records("T", storage::stream_shard_id("U"), 0, 10).value().empty());
  EXPECT_EQ(records("U").size(), 1u);
  EXPECT_EQ(records("U")[0].sequence_number, "1");
}

TEST_F(Streams, NumberingContinuesAcrossDisableAndReenable) {
  TableMetadata m = make("T", "KEYS_ONLY");
  ASSERT_TRUE(record_stream_event(s(), m, "T", std::nullopt, item("p", "1", "1")));
  ASSERT_TRUE(record_stream_event(s(), m, "T", std::nullopt, item("p", "2", "1")));
  ASSERT_TRUE(s().disable_stream("T"));
  TableMetadata off = *s().get_table_metadata("T").value();
  EXPECT_FALSE(off.stream_enabled);
  EXPECT_EQ(off.stream_view_type, "KEYS_ONLY");  // kept while off
  // This write falls in the gap while the stream is off. It leaves no record and takes no number,
  // so the write after enabling again is number 3, not 4.
  ASSERT_TRUE(record_stream_event(s(), off, "T", std::nullopt, item("p", "3", "1")));
  ASSERT_TRUE(s().enable_stream("T", "NEW_IMAGE", "2.000000000"));
  TableMetadata on = *s().get_table_metadata("T").value();
  ASSERT_TRUE(record_stream_event(s(), on, "T", std::nullopt, item("p", "4", "1")));
  auto r = records("T");
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[2].sequence_number, "3");
  EXPECT_TRUE(r[2].new_image);
}

// Shard ids come from the table name, so the old and the new table share one. The old records must
// still be invisible through the new table, both in reads and in the range.
TEST_F(Streams, RecordsOfADeletedTableStayOutOfANewTableOfTheSameName) {
  TableMetadata old_table = make("T", "KEYS_ONLY");
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(record_stream_event(s(), old_table, "T", std::nullopt, item("old", std::to_string(i), "1")));
  }
  ASSERT_TRUE(s().delete_table_metadata("T").value());
  TableMetadata new_table = make("T", "KEYS_ONLY");
  EXPECT_TRUE(records("T").empty());
  auto range = s().get_shard_sequence_range("T", storage::stream_shard_id("T")).value();
  EXPECT_FALSE(range.first);
  ASSERT_TRUE(record_stream_event(s(), new_table, "T", std::nullopt, item("new", "0", "1")));
  auto r = records("T");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].keys_json, R"({"pk":{"S":"new"},"sk":{"S":"0"}})");
  EXPECT_EQ(r[0].sequence_number, "4");  // numbering continues over the retired records
}

TEST_F(Streams, ExtractKeys) {
  const Item full = item("p", "s", "1");
  EXPECT_EQ(types::item_to_json(extract_keys(full, kKeySchema)),
            R"({"pk":{"S":"p"},"sk":{"S":"s"}})");
  // A key attribute the item lacks is left out, not reported.
  EXPECT_EQ(types::item_to_json(extract_keys({{"v", AttributeValue::n("1")}}, kKeySchema)), "{}");
  EXPECT_EQ(types::item_to_json(extract_keys(full, "not json")), "{}");
  // An object where the list should be is unreadable too and gives no keys, like text that is not
  // JSON.
  EXPECT_EQ(types::item_to_json(extract_keys(full, R"({"AttributeName":"pk"})")), "{}");
  // The schema reader also takes the lower-case member names. This schema lists pk alone, so sk is
  // not extracted.
  EXPECT_EQ(types::item_to_json(extract_keys(full, R"([{"attribute_name":"pk","key_type":"HASH"}])")),
            R"({"pk":{"S":"p"}})");
}

TEST_F(Streams, KmsKeyArnAndLabel) {
  // An ARN passes through with its own region and account; only a bare id gets the engine's.
  EXPECT_EQ(kms_key_arn("arn:aws:kms:eu-west-1:1:key/x"), "arn:aws:kms:eu-west-1:1:key/x");
  EXPECT_EQ(kms_key_arn("k1"), "arn:aws:kms:tessaloy:000000000000:key/k1");
  EXPECT_EQ(stream_label(1718000000.5), "1718000000.500000000");
  EXPECT_EQ(stream_label(0), "0.000000000");
}

}  // namespace
}  // namespace tessaloy::streams
