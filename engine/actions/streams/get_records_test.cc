/*
 * Exercises record reading end to end: records are created either by real writes through the
 * database or by planting rows with chosen sequence numbers, then fetched through iterators. Most
 * tests pair an iterator with a read and check two outputs, the records returned and the position
 * inside the next iterator. That position is an exclusive lower bound, so a read from 2 starts
 * with record 3. The later tests plant damaged or odd stored texts to fix what a client sees then,
 * and the last one checks only how the request JSON is parsed.
 */
#include "engine/actions/streams/get_records.h"

#include <gtest/gtest.h>

#include <iterator>

#include "common/encoding/base64.h"
#include "engine/actions/streams/get_shard_iterator.h"
#include "engine/actions/streams/test_streams_db.h"

namespace tessaloy::actions::get_records {
namespace {

using get_shard_iterator::decode_shard_iterator;
using get_shard_iterator::encode_shard_iterator;
using stream_testing::item;
using stream_testing::StreamsDb;

// Adds decoding helpers to the shared streams fixture, so tests can compare positions and short
// numbers instead of encoded texts.
class GetRecords : public StreamsDb {
 protected:
  // Decodes the next iterator to reach its position. An absent iterator becomes the empty text,
  // which does not decode, so it is reported as a failure here too.
  std::int64_t position_of(const GetRecordsResponse& r) {
    auto data = decode_shard_iterator(r.next_shard_iterator.value_or(""));
    EXPECT_TRUE(data);
    // EXPECT does not stop the function, so it still needs a value to return; -999 is a position
    // that no test here expects.
    return data ? data->position : -999;
  }
  // The sequence numbers of the records as plain integers, after checking the 21-digit form
  // clients are shown.
  static std::string plain(const std::string& shown) {
    // EXPECT is used because gtest's ASSERT macros return without a value and so cannot stand in a
    // function that returns a string.
    EXPECT_EQ(shown.size(), 21u) << shown;
    auto at = shown.find_first_not_of('0');
    // Text made only of zeros has no first non-zero digit; it becomes "0" rather than an empty
    // string.
    return at == std::string::npos ? "0" : shown.substr(at);
  }
  // Keeps the order of the response, so comparing with a list checks order as well as content.
  std::vector<std::string> numbers(const GetRecordsResponse& r) {
    std::vector<std::string> out;
    for (const auto& rec : r.records) out.push_back(plain(rec.dynamodb.sequence_number));
    return out;
  }
  // Returns the whole result instead of a bare response, so a test can inspect the kind and
  // message of an error.
  errors::Result<GetRecordsResponse> call(const std::string& shard_iterator) {
    GetRecordsRequest request;
    request.shard_iterator = shard_iterator;
    return db().get_records(request);
  }
};

// Three writes to one key must give three events in write order. The whole JSON text of each is
// compared, which also fixes the member order and the absence of an image that does not apply.
TEST_F(GetRecords, PutOverwriteAndDeleteGiveInsertModifyAndRemove) {
  make_table("t");
  put("t", item("a", "1"));
  put("t", item("a", "2"));
  remove("t", "a");

  auto r = read(iterator("t", "TRIM_HORIZON"));
  ASSERT_EQ(r.records.size(), 3u);
  const std::string keys = R"({"pk":{"S":"a"}})";
  const std::string v1 = R"({"pk":{"S":"a"},"v":{"N":"1"}})";
  const std::string v2 = R"({"pk":{"S":"a"},"v":{"N":"2"}})";
  // Begins with the comma after the event name, since that name is the first part of the text that
  // differs between events, apart from the sequence number.
  const std::string head = R"(,"eventVersion":"1.1","eventSource":"aws:dynamodb","awsRegion":"tessaloy","dynamodb":{"Keys":)" + keys;
  const std::string tail = R"(,"StreamViewType":"NEW_AND_OLD_IMAGES","ApproximateCreationDateTime":)";
  const struct {
    const char* name;
    std::string images;
    // The expected size is the length of the keys text plus that of each image present. Keys take
    // 16 characters and each image 30, so the three events give 46, 76 and 46.
    std::size_t size;
  } expected[] = {
      {"INSERT", R"(,"NewImage":)" + v1, keys.size() + v1.size()},
      {"MODIFY", R"(,"NewImage":)" + v2 + R"(,"OldImage":)" + v1, keys.size() + v2.size() + v1.size()},
      {"REMOVE", R"(,"OldImage":)" + v2, keys.size() + v2.size()},
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    // Twenty zeros and one digit make the 21-digit form; this holds only while i + 1 is below 10.
    const std::string seq = "00000000000000000000" + std::to_string(i + 1);
    // The real writes take their time from the clock, so the expected text borrows the time from
    // the record itself, and the range check after the loop covers its value.
    EXPECT_EQ(common::json::to_string(r.records[i]),
              R"({"eventID":")" + seq + R"(","eventName":")" + expected[i].name + "\"" + head + expected[i].images +
                  R"(,"SequenceNumber":")" + seq + R"(","SizeBytes":)" + std::to_string(expected[i].size) + tail +
                  common::json::to_string(r.records[i].dynamodb.approximate_creation_date_time) + "}}")
        << expected[i].name;
  }
  EXPECT_FALSE(r.records[2].user_identity);
  // The capture time is the store clock's whole seconds, written as a float.
  EXPECT_GT(r.records[0].dynamodb.approximate_creation_date_time, 1.7e9);
  // The next position is the sequence number of the last record returned, not one past it.
  EXPECT_EQ(position_of(r), 3);
}

// Planted records have a fixed time, so here the complete text, time included, can be written out.
// The size of 16 is the keys text alone.
TEST_F(GetRecords, WritesTheWholeAnswerCompactly) {
  make_table("t", "KEYS_ONLY");
  store_record("t", "1");
  auto r = read(iterator("t", "TRIM_HORIZON"));
  EXPECT_EQ(common::json::to_string(r),
            R"({"Records":[{"eventID":"000000000000000000001","eventName":"INSERT","eventVersion":"1.1","eventSource":"aws:dynamodb","awsRegion":"tessaloy","dynamodb":{"Keys":{"pk":{"S":"a"}},"SequenceNumber":"000000000000000000001","SizeBytes":16,"StreamViewType":"KEYS_ONLY","ApproximateCreationDateTime":1718000000.0}}],"NextShardIterator":")" +
                encode_shard_iterator("t", "shardId-00000001-t", 1) + "\"}");
  // With record 1 stored, LATEST stands at position 1. An empty read hands that position back, so
  // the iterator matches the one from the full read above.
  EXPECT_EQ(common::json::to_string(read(iterator("t", "LATEST"))),
            R"({"Records":[],"NextShardIterator":")" +
                encode_shard_iterator("t", "shardId-00000001-t", 1) + "\"}");
}

// Starting after record 1 with a limit of 0, two records are waiting, yet the position must stay
// at 1. Were it moved, a client would silently skip records.
TEST_F(GetRecords, LimitZeroReadsNothingAndKeepsThePosition) {
  make_table("t");
  for (int i = 1; i <= 3; ++i) store_record("t", std::to_string(i));
  const std::string it = iterator("t", "AFTER_SEQUENCE_NUMBER", "1");
  auto r = read(it, 0);
  EXPECT_TRUE(r.records.empty());
  EXPECT_EQ(r.next_shard_iterator, it);
}

TEST_F(GetRecords, LatestSeesOnlyLaterRecords) {
  make_table("t");
  put("t", item("a", "1"));
  put("t", item("b", "1"));
  // Taken when two records exist, so it holds position 2 and keeps that value whatever is written
  // later.
  const std::string latest = iterator("t", "LATEST");
  auto before = read(latest);
  EXPECT_TRUE(before.records.empty());
  EXPECT_EQ(before.next_shard_iterator, latest);

  put("t", item("c", "9"));
  auto after = read(latest);
  ASSERT_EQ(after.records.size(), 1u);
  EXPECT_EQ(after.records[0].event_name, "INSERT");
  EXPECT_EQ(plain(after.records[0].dynamodb.sequence_number), "3");
  EXPECT_EQ(after.records[0].dynamodb.keys, (Item{{"pk", AttributeValue::s("c")}}));
  EXPECT_EQ(position_of(after), 3);
  // Reading never consumes: the same iterator gives the same record again.
  EXPECT_EQ(numbers(read(latest)), std::vector<std::string>{"3"});
}

TEST_F(GetRecords, SequenceNumberTypesChooseWhereReadingStarts) {
  make_table("t");
  for (int i = 1; i <= 12; ++i) store_record("t", std::to_string(i));
  // Reads a single record from the given starting point and returns its short number, or a marker
  // when nothing lies beyond that point.
  auto first = [&](const std::string& type, std::optional<std::string> n) {
    auto r = read(iterator("t", type, n), 1);
    return r.records.empty() ? std::string("<none>") : plain(r.records[0].dynamodb.sequence_number);
  };
  // AFTER 5 gives position 5 and so record 6 comes first; AT 5 gives position 4 and so record 5
  // comes first.
  EXPECT_EQ(first("AFTER_SEQUENCE_NUMBER", "5"), "6");
  EXPECT_EQ(first("AT_SEQUENCE_NUMBER", "5"), "5");
  EXPECT_EQ(first("AT_SEQUENCE_NUMBER", "10"), "10");  // numeric, not text, order
  EXPECT_EQ(first("AT_SEQUENCE_NUMBER", "abc"), "1");
  EXPECT_EQ(first("AT_SEQUENCE_NUMBER", std::nullopt), "1");
  // The lowest 64-bit number has no predecessor and stays as it is. If it wrapped round to the
  // highest, this read would find nothing.
  EXPECT_EQ(first("AT_SEQUENCE_NUMBER", "-9223372036854775808"), "1");
  EXPECT_EQ(first("AFTER_SEQUENCE_NUMBER", "abc"), "1");
  EXPECT_EQ(first("AFTER_SEQUENCE_NUMBER", "12"), "<none>");
  EXPECT_EQ(first("TRIM_HORIZON", std::nullopt), "1");
}

// Five records read two at a time leave the positions 2, 4 and 5. The fourth read finds nothing
// and returns the iterator it was given, so a client can go on polling with it.
TEST_F(GetRecords, PagesFollowOneAnotherThroughNextShardIterator) {
  make_table("t");
  for (int i = 1; i <= 5; ++i) store_record("t", std::to_string(i));
  auto page1 = read(iterator("t", "TRIM_HORIZON"), 2);
  EXPECT_EQ(numbers(page1), (std::vector<std::string>{"1", "2"}));
  auto page2 = read(*page1.next_shard_iterator, 2);
  EXPECT_EQ(numbers(page2), (std::vector<std::string>{"3", "4"}));
  auto page3 = read(*page2.next_shard_iterator, 2);
  EXPECT_EQ(numbers(page3), (std::vector<std::string>{"5"}));
  auto page4 = read(*page3.next_shard_iterator, 2);
  EXPECT_TRUE(page4.records.empty());
  EXPECT_EQ(page4.next_shard_iterator, page3.next_shard_iterator);
}

// Plants 1005 records, five more than one call may return, and tries no limit, limits just around
// the cap and one far above it.
TEST_F(GetRecords, NeverReturnsMoreThanAThousand) {
  make_table("t");
  with_store([&](storage::Storage& s) {
    // A failing ASSERT leaves only this lambda, so the reads further down would still run.
    ASSERT_TRUE(s.begin_transaction());
    for (int i = 1; i <= 1005; ++i) {
      ASSERT_TRUE(s.insert_stream_record_with_identity(
          "t", "INSERT", "{}", std::nullopt, std::nullopt, std::to_string(i),
          storage::stream_shard_id("t"), 1, std::nullopt));
    }
    ASSERT_TRUE(s.commit_transaction());
  });
  const std::string it = iterator("t", "TRIM_HORIZON");
  EXPECT_EQ(read(it).records.size(), 1000u);
  EXPECT_EQ(read(it, 1001).records.size(), 1000u);
  auto big = read(it, 5000);
  EXPECT_EQ(big.records.size(), 1000u);
  // The position follows the records actually returned, not the limit asked for, so the remaining
  // five can still be read by the next call.
  EXPECT_EQ(position_of(big), 1000);
  EXPECT_EQ(read(it, 999).records.size(), 999u);
}

// Text that does not decode is a validation error, whatever the reason: not Base64, cut short,
// empty, or holding a fractional position. An iterator that decodes but names an absent table
// gives a not-found error instead.
TEST_F(GetRecords, RefusesBadIteratorsAndGoneTables) {
  make_table("t");
  const std::string good = iterator("t", "TRIM_HORIZON");
  for (const std::string& text :
       {std::string("not an iterator"), good.substr(0, good.size() - 1), std::string(""),
        common::encoding::encode(R"({"table_name":"t","shard_id":"s","position":1.5})")}) {
    auto r = call(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind(), errors::ErrorKind::Validation);
    EXPECT_EQ(r.error().message(), "Invalid shard iterator");
  }
  auto gone = call(encode_shard_iterator("ghost", "shardId-00000001-ghost", 0));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind(), errors::ErrorKind::ResourceNotFound);
  EXPECT_EQ(gone.error().message(), "Requested resource not found: Table: ghost");
}

TEST_F(GetRecords, StoredRecordsStayReadableAfterTheStreamIsDisabled) {
  make_table("t");
  put("t", item("a", "1"));
  // Must be taken before the stream is disabled, because asking for an iterator requires an
  // enabled stream while reading with one does not.
  const std::string it = iterator("t", "TRIM_HORIZON");
  disable_stream("t");
  put("t", item("b", "1"));  // not recorded: the stream is off
  EXPECT_EQ(numbers(read(it)), std::vector<std::string>{"1"});
}

// A shard id that matches no stored record is not an error: the read is empty, and the next
// iterator keeps both that id and position 0.
TEST_F(GetRecords, AnotherShardIdReadsNothing) {
  make_table("t");
  put("t", item("a", "1"));
  auto r = read(encode_shard_iterator("t", "shardId-00000002-t", 0));
  EXPECT_TRUE(r.records.empty());
  EXPECT_EQ(r.next_shard_iterator, encode_shard_iterator("t", "shardId-00000002-t", 0));
}

// Each record is labelled with the view type the table has at the time of reading, while the
// images it carries were settled when it was written.
TEST_F(GetRecords, ViewTypeIsTheTablesCurrentOneAndMissingImagesAreLeftOut) {
  make_table("t", "NEW_IMAGE");
  put("t", item("a", "1"));
  remove("t", "a");  // NEW_IMAGE keeps no image of a removal
  auto r = read(iterator("t", "TRIM_HORIZON"));
  ASSERT_EQ(r.records.size(), 2u);
  EXPECT_TRUE(r.records[0].dynamodb.new_image);
  EXPECT_FALSE(r.records[0].dynamodb.old_image);
  EXPECT_FALSE(r.records[1].dynamodb.new_image);
  EXPECT_FALSE(r.records[1].dynamodb.old_image);
  EXPECT_EQ(r.records[1].dynamodb.size_bytes, 16);  // the keys text alone
  EXPECT_EQ(r.records[1].dynamodb.stream_view_type, "NEW_IMAGE");

  // Changes only the table's view type; the record written under NEW_IMAGE is then read again and
  // must carry the new label.
  with_store([&](storage::Storage& s) { ASSERT_TRUE(s.enable_stream("t", "OLD_IMAGE", "2")); });
  auto later = read(iterator("t", "TRIM_HORIZON"));
  EXPECT_EQ(later.records[0].dynamodb.stream_view_type, "OLD_IMAGE");
}

TEST_F(GetRecords, BareStreamsDefaultToNewAndOldImages) {
  make_bare_stream_table("t");
  store_record("t", "1");
  // Builds the iterator directly with the codec, from position 0, rather than asking the database
  // for one.
  auto r = read(encode_shard_iterator("t", "shardId-00000001-t", 0));
  ASSERT_EQ(r.records.size(), 1u);
  EXPECT_EQ(r.records[0].dynamodb.stream_view_type, "NEW_AND_OLD_IMAGES");
}

TEST_F(GetRecords, UnreadableStoredTextsDegradeGently) {
  make_table("t");
  // Two texts are not JSON at all; the third is valid JSON, but its "Q" is not an attribute value
  // type. All three must be treated as unreadable without failing the read.
  store_record("t", "1", "not json", "{broken", R"({"x":{"Q":"1"}})");
  auto r = read(iterator("t", "TRIM_HORIZON"));
  ASSERT_EQ(r.records.size(), 1u);
  const auto& d = r.records[0].dynamodb;
  EXPECT_TRUE(d.keys.empty());
  EXPECT_FALSE(d.new_image);
  EXPECT_FALSE(d.old_image);
  // Sizes are measured on the stored texts, readable or not.
  EXPECT_EQ(d.size_bytes, 8 + 7 + 15);
  // Unreadable keys are still written, as an empty object, whereas unreadable images vanish: the
  // sequence number follows directly after the keys.
  EXPECT_EQ(common::json::to_string(d).substr(0, 30), R"({"Keys":{},"SequenceNumber":"0)");
}

// No identity, or one that is not JSON, gives none. Any text that parses gives an identity, in
// which each member that is missing or not a string takes its default, so even an array yields
// both defaults.
TEST_F(GetRecords, UserIdentityComesFromTheStoredIdentity) {
  struct Case {
    std::optional<std::string> stored;
    std::optional<UserIdentity> expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"not json", std::nullopt},
      {R"({"type":"Service","principalId":"ttl.example"})", UserIdentity{"Service", "ttl.example"}},
      {R"({"type":"User"})", UserIdentity{"User", "dynamodb.amazonaws.com"}},
      {R"({"type":7,"principalId":["p"]})", UserIdentity{"Service", "dynamodb.amazonaws.com"}},
      {R"([1,2])", UserIdentity{"Service", "dynamodb.amazonaws.com"}},
      {"\"text\"", UserIdentity{"Service", "dynamodb.amazonaws.com"}},
  };
  make_table("t");
  int n = 0;
  for (const Case& c : cases) {
    // Numbers run from 1 in table order, and reading returns them in that order, so record i
    // belongs to case i.
    store_record("t", std::to_string(++n), R"({"pk":{"S":"a"}})", std::nullopt, std::nullopt,
                 c.stored);
  }
  auto r = read(iterator("t", "TRIM_HORIZON"));
  ASSERT_EQ(r.records.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(r.records[i].user_identity, cases[i].expected) << cases[i].stored.value_or("<none>");
  }
  // The closing braces in the searched text show that the identity is the last member of the
  // record.
  EXPECT_NE(common::json::to_string(r.records[2]).find(
                R"(,"userIdentity":{"type":"Service","principalId":"ttl.example"}})"),
            std::string::npos);
}

TEST_F(GetRecords, UnreadableStoredNumbersCountAsZero) {
  make_table("t");
  store_record("t", "x");  // reads as 0 in storage and here
  // Without a number, AT counts as 0 and starts from -1. TRIM_HORIZON starts from 0 and would pass
  // over a record that itself counts as 0.
  auto r = read(iterator("t", "AT_SEQUENCE_NUMBER"));  // position -1 reaches it
  ASSERT_EQ(r.records.size(), 1u);
  // Text that is not a number is shown as stored, without zeros added in front.
  EXPECT_EQ(r.records[0].event_id, "x");
  EXPECT_EQ(position_of(r), 0);
}

// Members may come in any order and unknown ones are ignored. The error texts are compared
// exactly, columns included: the column counts from 1, so `-1` in the third case ends at 31.
TEST(GetRecordsRequestRecord, ReadsByTheRecordRules) {
  auto ok = common::json::from_str<GetRecordsRequest>(R"({"Limit":5,"ShardIterator":"it","X":{}})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->shard_iterator, "it");
  EXPECT_EQ(ok->limit, common::json::usize(5));
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {"[]", "invalid length 0, expected struct GetRecordsRequest with 2 elements at line 1 column 2"},
      {"{}", "missing field `ShardIterator` at line 1 column 2"},
      {R"({"ShardIterator":"a","Limit":-1})",
       "invalid value: integer `-1`, expected usize at line 1 column 31"},
      {R"({"ShardIterator":"a","Limit":1.5})",
       "invalid type: floating point `1.5`, expected usize at line 1 column 32"},
      {"null", "invalid type: null, expected struct GetRecordsRequest at line 1 column 4"},
      {R"({"ShardIterator":"a"} 1)", "trailing characters at line 1 column 23"},
  };
  for (const Case& c : cases) {
    auto r = common::json::from_str<GetRecordsRequest>(c.json);
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().to_string(), c.error);
  }
}

}  // namespace
}  // namespace tessaloy::actions::get_records
