/*
 * Pins down the iterator text and the rules for where reading starts, first on the pure functions
 * and then through the database. The codec tests cover exact output, round trips and refusals at
 * both layers, Base64 and JSON. The tables for ARN parsing and starting positions list edge cases
 * one by one, and the fixture tests then check that the action combines these pieces in the right
 * order.
 */
#include "engine/actions/streams/get_shard_iterator.h"

#include <gtest/gtest.h>

#include <limits>

#include "common/encoding/base64.h"
#include "engine/actions/streams/describe_stream.h"
#include "engine/actions/streams/test_streams_db.h"

namespace tessaloy::actions::get_shard_iterator {
namespace {

using stream_testing::StreamsDb;
// The two ends of the position range, where a step of one could overflow.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Compares one iterator with a literal text, because clients may hold on to iterators: a change of
// member order or spacing would alter it. The second check decodes the result to show that a quote
// in a name is escaped and a negative position kept.
TEST(ShardIteratorCodec, EncodesTheCompactObjectInPaddedBase64) {
  EXPECT_EQ(encode_shard_iterator("orders", "shardId-00000001-orders", 0),
            "eyJ0YWJsZV9uYW1lIjoib3JkZXJzIiwic2hhcmRfaWQiOiJzaGFyZElkLTAwMDAwMDAxLW9yZGVycyIsInBv"
            "c2l0aW9uIjowfQ==");
  EXPECT_EQ(common::encoding::decode(encode_shard_iterator("a\"b", "s", -7)).value(),
            R"({"table_name":"a\"b","shard_id":"s","position":-7})");
}

// Names with quotes, backslashes, non-ASCII letters, a slash or nothing at all must survive
// unchanged, each with positions up to both limits. Encoding twice checks that equal inputs give
// the same text.
TEST(ShardIteratorCodec, RoundTripsAnyNamesAndPositions) {
  const std::string names[] = {"orders", "quo\"te", "back\\slash", "Grüße-表", "", "a/b"};
  for (const std::string& name : names) {
    for (std::int64_t position : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{42}, kMin, kMax}) {
      const std::string text = encode_shard_iterator(name, "shard " + name, position);
      EXPECT_EQ(text, encode_shard_iterator(name, "shard " + name, position));
      auto back = decode_shard_iterator(text);
      ASSERT_TRUE(back) << name << " " << position;
      EXPECT_EQ(*back, (ShardIteratorData{name, "shard " + name, position}));
    }
  }
}

TEST(ShardIteratorCodec, RejectsNonCanonicalBase64) {
  const std::string good = encode_shard_iterator("orders", "shardId-00000001-orders", 0);
  // The JSON here has 73 bytes, one more than a multiple of three, hence two padding signs. The
  // cases below cut fixed counts from the end and depend on this.
  ASSERT_EQ(good.substr(good.size() - 2), "==");
  const std::string no_padding = good.substr(0, good.size() - 2);
  const std::string cases[] = {
      "",
      no_padding,
      good.substr(0, good.size() - 1),                 // padding cut short
      good + "=",                                      // surplus padding
      good + "====",                                   // a whole group of padding
      good.substr(0, 20) + "\n" + good.substr(20),     // line break
      " " + good,                                      // whitespace
      good.substr(0, good.size() - 3) + "1==",         // unused low bits set
  };
  for (const std::string& text : cases) {
    EXPECT_FALSE(decode_shard_iterator(text)) << text;
  }
  // URL-safe letters: find an iterator whose standard form holds "+" or "/", then swap them.
  std::string standard = encode_shard_iterator("t>?>?", "s~~~", 0);
  // Without such a letter the swap below would change nothing, and the text would still decode.
  ASSERT_NE(standard.find_first_of("+/"), std::string::npos) << standard;
  // Shows that the text is accepted before the swap, so the refusal afterwards is due to the
  // swapped letters alone.
  ASSERT_TRUE(decode_shard_iterator(standard));
  for (char& c : standard) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  EXPECT_FALSE(decode_shard_iterator(standard));
}

// Accepted are members in any order, unknown members, surrounding whitespace and an array listing
// the values in declaration order. Refused are missing or repeated members, wrong types, trailing
// text, a byte that is not UTF-8, and 9223372036854775808, one more than a signed 64-bit number
// can hold.
TEST(ShardIteratorCodec, ReadsTheContentByTheRecordRules) {
  struct Case {
    const char* json;
    std::optional<ShardIteratorData> expected;
  };
  const Case cases[] = {
      {R"({"position":3,"shard_id":"s","table_name":"t"})", ShardIteratorData{"t", "s", 3}},
      {R"({"table_name":"t","extra":[1,{}],"shard_id":"s","position":-1})",
       ShardIteratorData{"t", "s", -1}},
      {R"(["t","s",9])", ShardIteratorData{"t", "s", 9}},
      {" {\"table_name\":\"t\",\"shard_id\":\"s\",\"position\":0}\n ",
       ShardIteratorData{"t", "s", 0}},
      {R"({"table_name":"t","shard_id":"s","position":1.5})", std::nullopt},
      {R"({"table_name":"t","position":1})", std::nullopt},
      {R"({"table_name":"t","shard_id":"s","position":9223372036854775808})", std::nullopt},
      {R"({"table_name":"t","shard_id":"s","position":"1"})", std::nullopt},
      {R"({"table_name":"t","shard_id":"s","position":1,"position":2})", std::nullopt},
      {R"({"table_name":"t","shard_id":"s","position":1} x)", std::nullopt},
      {R"(["t","s"])", std::nullopt},
      {"\"t\"", std::nullopt},
      {"{\"table_name\":\"\xff\",\"shard_id\":\"s\",\"position\":1}", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const Case& c : cases) {
    // Each text is encoded properly first, so only its JSON content decides the outcome.
    EXPECT_EQ(decode_shard_iterator(common::encoding::encode(c.json)), c.expected) << c.json;
  }
}

// Nothing but the slashes matters; the region, account and label are not compared with anything.
// An empty piece, as in "x/" or "a//b", is an empty name, which differs from having no name.
TEST(StreamArn, TableNameIsTheSecondSlashPiece) {
  struct Case {
    const char* arn;
    std::optional<std::string> table;
  };
  const Case cases[] = {
      {"arn:aws:dynamodb:tessaloy:000000000000:table/orders/stream/1718000000.000000001",
       "orders"},
      {"arn:aws:dynamodb:elsewhere:1:table/orders/stream/any-label", "orders"},
      {"prefix/orders", "orders"},
      {"x/", ""},
      {"a//b", ""},
      {"/orders", "orders"},
      {"no slash at all", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_table_name_from_arn(c.arn), c.table) << c.arn;
    // The describe action offers a function of the same name, and the two must agree on every
    // case.
    EXPECT_EQ(describe_stream::parse_table_name_from_arn(c.arn), c.table) << c.arn;
  }
}

// The expected position is the number just before the first record to be read. TRIM_HORIZON and
// LATEST ignore a given sequence number: LATEST with "3" and next number 8 still gives 7. One
// leading plus sign is allowed, but spaces, trailing letters and values too large count as 0,
// which AT turns into -1. Type names must match exactly, so lower case or a trailing space gives
// none.
TEST(StartingPosition, FollowsTheIteratorType) {
  struct Case {
    const char* type;
    std::optional<std::string> sequence_number;
    std::int64_t next;
    std::optional<std::int64_t> expected;
  };
  const Case cases[] = {
      {"TRIM_HORIZON", std::nullopt, 8, 0},
      {"TRIM_HORIZON", "5", 8, 0},
      {"LATEST", std::nullopt, 1, 0},
      {"LATEST", "3", 8, 7},
      {"AT_SEQUENCE_NUMBER", "5", 8, 4},
      {"AT_SEQUENCE_NUMBER", "+5", 8, 4},
      {"AT_SEQUENCE_NUMBER", "-5", 8, -6},
      {"AT_SEQUENCE_NUMBER", std::nullopt, 8, -1},
      {"AT_SEQUENCE_NUMBER", "abc", 8, -1},
      {"AT_SEQUENCE_NUMBER", "", 8, -1},
      {"AT_SEQUENCE_NUMBER", "+", 8, -1},
      {"AT_SEQUENCE_NUMBER", "+-5", 8, -1},
      {"AT_SEQUENCE_NUMBER", " 5", 8, -1},
      {"AT_SEQUENCE_NUMBER", "5x", 8, -1},
      {"AT_SEQUENCE_NUMBER", "9223372036854775808", 8, -1},
      {"AT_SEQUENCE_NUMBER", "9223372036854775807", 8, kMax - 1},
      // The lowest number stays put instead of wrapping round to the highest.
      {"AT_SEQUENCE_NUMBER", "-9223372036854775808", 8, kMin},
      {"AFTER_SEQUENCE_NUMBER", "5", 8, 5},
      // The 21-digit form clients are shown reads as the same number.
      {"AFTER_SEQUENCE_NUMBER", "000000000000000000005", 8, 5},
      {"AT_SEQUENCE_NUMBER", "000000000000000000012", 8, 11},
      {"AFTER_SEQUENCE_NUMBER", "abc", 8, 0},
      {"AFTER_SEQUENCE_NUMBER", std::nullopt, 8, 0},
      {"AFTER_SEQUENCE_NUMBER", "-9223372036854775808", 8, kMin},
      {"latest", std::nullopt, 8, std::nullopt},
      {"", std::nullopt, 8, std::nullopt},
      {"TRIM_HORIZON ", std::nullopt, 8, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(starting_position(c.type, c.sequence_number, c.next), c.expected)
        << c.type << " " << c.sequence_number.value_or("<none>");
  }
}

class GetShardIterator : public StreamsDb {
 protected:
  // Sends no sequence number, so it suits the types that do not need one. The default shard id
  // belongs to a table named "t"; tests on other tables pass their own.
  errors::Result<GetShardIteratorResponse> call(const std::string& stream_arn,
                                                const std::string& type,
                                                const std::string& shard = "shardId-00000001-t") {
    // The request's members are filled in declaration order, with the shard before the type,
    // unlike the parameters of this helper.
    return db().get_shard_iterator(GetShardIteratorRequest{stream_arn, shard, type, std::nullopt});
  }
};

// An empty stream has 1 as its next number, which gives position 0. After seven records the next
// number is 8 and the position 7, so a read from there begins with the eighth.
TEST_F(GetShardIterator, LatestStandsAtTheHighestStoredNumber) {
  make_table("t");
  auto empty = call(arn("t"), "LATEST");
  ASSERT_TRUE(empty);
  EXPECT_EQ(decode_shard_iterator(*empty->shard_iterator)->position, 0);
  for (int i = 1; i <= 7; ++i) store_record("t", std::to_string(i));
  auto seven = call(arn("t"), "LATEST");
  ASSERT_TRUE(seven);
  EXPECT_EQ(*seven->shard_iterator, encode_shard_iterator("t", "shardId-00000001-t", 7));
}

TEST_F(GetShardIterator, CopiesTheShardIdUncheckedAndTakesTheTableFromTheArn) {
  make_table("t");
  // The table is found through the second piece of the ARN alone, and a shard id in neither known
  // form is passed on as it stands.
  auto r = call("anything/t/stream/other-label", "TRIM_HORIZON", "shardId-nonsense");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r->shard_iterator, encode_shard_iterator("t", "shardId-nonsense", 0));
  EXPECT_EQ(common::json::to_string(*r), R"({"ShardIterator":")" + *r->shard_iterator + "\"}");
}

// The shard id clients are shown and the older short form give the same iterator, equal to
// the ones handed out before the longer form existed.
TEST_F(GetShardIterator, BothFormsOfTheShardIdNameTheStoredShard) {
  make_table("abc");
  auto shown = call(arn("abc"), "TRIM_HORIZON", "shardId-00000000000000000001-abc");
  auto older = call(arn("abc"), "TRIM_HORIZON", "shardId-00000001-abc");
  ASSERT_TRUE(shown && older);
  // Compared with the short form written out, since two equal iterators alone would not show which
  // form is kept.
  EXPECT_EQ(*shown->shard_iterator, encode_shard_iterator("abc", "shardId-00000001-abc", 0));
  EXPECT_EQ(*older->shard_iterator, *shown->shard_iterator);
}

// A missing table, a disabled stream, an ARN without a name and one with an empty name all give
// the same not-found error, which quotes the ARN as sent. The bogus type changes nothing, because
// the stream is checked first.
TEST_F(GetShardIterator, RefusesUnknownStreamsBeforeUnknownTypes) {
  make_table("t");
  make_table("off");
  disable_stream("off");
  for (const std::string& stream_arn : {arn("ghost"), arn("off"), std::string("no-slash"),
                                        std::string("a//b")}) {
    for (const char* type : {"TRIM_HORIZON", "bogus"}) {
      auto r = call(stream_arn, type);
      ASSERT_FALSE(r) << stream_arn;
      EXPECT_EQ(r.error().kind(), errors::ErrorKind::ResourceNotFound);
      EXPECT_EQ(r.error().message(), "Requested resource not found: Stream: " + stream_arn);
    }
  }
  // The stream is enabled here, so the request gets as far as the type check, which is
  // case-sensitive.
  auto lower = call(arn("t"), "latest");
  ASSERT_FALSE(lower);
  EXPECT_EQ(lower.error().kind(), errors::ErrorKind::Validation);
  EXPECT_EQ(lower.error().message(), "Invalid ShardIteratorType: latest");
}

// A null for an optional member reads as absent, and an array is taken in declaration order.
TEST(GetShardIteratorRequestRecord, ReadsByTheRecordRules) {
  auto ok = common::json::from_str<GetShardIteratorRequest>(
      R"({"StreamArn":"a/t","ShardId":"s","ShardIteratorType":"LATEST","SequenceNumber":null})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (GetShardIteratorRequest{"a/t", "s", "LATEST", std::nullopt}));
  auto array = common::json::from_str<GetShardIteratorRequest>(R"(["a/t","s","AT_SEQUENCE_NUMBER","4"])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->sequence_number, "4");

  struct Case {
    const char* json;
    const char* error;
  };
  // A missing member is noticed at the closing brace, column 48, while a repeated one is reported
  // at the end of its second name, column 28, before its value is read.
  const Case cases[] = {
      {R"({"StreamArn":"a/t","ShardIteratorType":"LATEST"})",
       "missing field `ShardId` at line 1 column 48"},
      {R"({"StreamArn":"a","StreamArn":"b"})", "duplicate field `StreamArn` at line 1 column 28"},
      {"7", "invalid type: integer `7`, expected struct GetShardIteratorRequest at line 1 column 1"},
      {R"({"StreamArn":1})", "invalid type: integer `1`, expected a string at line 1 column 14"},
  };
  for (const Case& c : cases) {
    auto r = common::json::from_str<GetShardIteratorRequest>(c.json);
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().to_string(), c.error);
  }
}

}  // namespace
}  // namespace tessaloy::actions::get_shard_iterator
