/*
 * Runs DescribeStream through the database fixture, which makes tables, stores records and
 * disables streams, and compares the answers field by field or as whole JSON. The cases cover the
 * sequence range, shard paging, the defaults, the not-found answers and the reading of the request
 * record. Each test makes the tables it needs before it calls.
 */
#include "engine/actions/streams/describe_stream.h"

#include <gtest/gtest.h>

#include "engine/actions/streams/test_streams_db.h"

namespace tessaloy::actions::describe_stream {
namespace {

using stream_testing::StreamsDb;

class DescribeStream : public StreamsDb {
 protected:
  errors::Result<DescribeStreamResponse> call(const std::string& stream_arn) {
    DescribeStreamRequest request;
    request.stream_arn = stream_arn;
    return db().describe_stream(request);
  }
};

TEST_F(DescribeStream, AStreamWithoutRecordsHasAnEmptyRange) {
  make_table("orders", "KEYS_ONLY", "1718000000.000000001");
  auto r = call(arn("orders"));
  ASSERT_TRUE(r) << r.error().fmt();
  // Comparing the whole text also pins the member order, the empty range object and the creation
  // time written with a decimal point.
  EXPECT_EQ(common::json::to_string(*r),
            R"({"StreamDescription":{"StreamArn":"arn:aws:dynamodb:tessaloy:000000000000:table/orders/stream/1718000000.000000001","StreamLabel":"1718000000.000000001","StreamStatus":"ENABLED","StreamViewType":"KEYS_ONLY","TableName":"orders","Shards":[{"ShardId":"shardId-00000000000000000001-orders","SequenceNumberRange":{}}],"CreationRequestDateTime":1718000000.0}})");
}

TEST_F(DescribeStream, TheRangeRunsFromTheLowestToTheHighestNumber) {
  make_table("t");
  // Twelve records take the numbers past one digit, where plain text order would put 9 after 12;
  // the range must still end at 12.
  for (int i = 1; i <= 12; ++i) store_record("t", std::to_string(i));
  auto r = call(arn("t"));
  ASSERT_TRUE(r);
  // Stops the test before the first shard is read from a list that might be empty.
  ASSERT_EQ(r->stream_description.shards.size(), 1u);
  EXPECT_EQ(common::json::to_string(r->stream_description.shards[0].sequence_number_range),
            R"({"StartingSequenceNumber":"000000000000000000001","EndingSequenceNumber":"000000000000000000012"})");
}

TEST_F(DescribeStream, AnswersWithTheArnAsGivenAndIgnoresTheLimit) {
  make_table("t");
  DescribeStreamRequest request;
  // Only the t between the first two slashes finds the table. The foreign prefix and old label are
  // echoed in the ARN, while the label field holds the stored one.
  request.stream_arn = "arn:other:prefix/t/stream/some-old-label";
  // A limit of 0 would leave no shard if it were applied, yet one is expected below.
  request.limit = common::json::usize(0);
  auto r = db().describe_stream(request);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->stream_description.stream_arn, request.stream_arn);
  EXPECT_EQ(r->stream_description.stream_label, "1718000000.000000001");
  ASSERT_EQ(r->stream_description.shards.size(), 1u);
  EXPECT_EQ(r->stream_description.shards[0].shard_id, "shardId-00000000000000000001-t");
}

// Paging past the one shard, by either form of its id, lists none; any other id lists it.
TEST_F(DescribeStream, ExclusiveStartShardIdPastTheOnlyShardListsNone) {
  make_table("t");
  // With tt present, its shard id names a real shard of another table, which must still not count
  // as past the shard of t.
  make_table("tt");
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"shardId-00000000000000000001-t", 0}, {"shardId-00000001-t", 0},
      {"shardId-00000000000000000001-tt", 1}, {"shardId-00000001-T", 1},
      {"", 1}, {"shardId-unknown", 1}};
  for (const auto& [start, shards] : cases) {
    DescribeStreamRequest request;
    request.stream_arn = arn("t");
    request.exclusive_start_shard_id = start;
    auto r = db().describe_stream(request);
    ASSERT_TRUE(r) << start;
    EXPECT_EQ(r->stream_description.shards.size(), shards) << start;
  }
}

TEST_F(DescribeStream, ATableWithoutStoredViewTypeOrLabelUsesTheDefaults) {
  // This table has neither a label nor a view type stored, so both answers below come from the
  // fallbacks.
  make_bare_stream_table("t");
  auto r = call("x/t");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->stream_description.stream_label, "");
  EXPECT_EQ(r->stream_description.stream_view_type, "NEW_AND_OLD_IMAGES");
}

TEST_F(DescribeStream, UnknownOrDisabledStreamsAreNotFound) {
  make_table("t");
  make_table("off");
  disable_stream("off");
  // The last two name no table: one has no slash, and the other has nothing between its first two
  // slashes. All four get the same error, which repeats the ARN as given.
  for (const std::string& stream_arn :
       {arn("off"), arn("ghost"), std::string("no slash"), std::string("a//t")}) {
    auto r = call(stream_arn);
    ASSERT_FALSE(r) << stream_arn;
    EXPECT_EQ(r.error().kind(), errors::ErrorKind::ResourceNotFound);
    EXPECT_EQ(r.error().message(), "Requested resource not found: Stream: " + stream_arn);
  }
}

TEST(DescribeStreamRequestRecord, ReadsByTheRecordRules) {
  auto ok = common::json::from_str<DescribeStreamRequest>(
      R"({"StreamArn":"a/t","Limit":null,"ExclusiveStartShardId":"s"})");
  ASSERT_TRUE(ok);
  // An explicit null for Limit reads the same as leaving it out.
  EXPECT_EQ(*ok, (DescribeStreamRequest{"a/t", "s", std::nullopt}));
  auto bad = common::json::from_str<DescribeStreamRequest>(R"("a/t")");
  ASSERT_FALSE(bad);
  // Column 5 is the end of the input: three characters and two quotes.
  EXPECT_EQ(bad.error().to_string(),
            R"(invalid type: string "a/t", expected struct DescribeStreamRequest at line 1 column 5)");
}

}  // namespace
}  // namespace tessaloy::actions::describe_stream
