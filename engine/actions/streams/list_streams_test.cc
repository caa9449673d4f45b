/*
 * Checks ListStreams through the Database, from request record to JSON text. The fixture fills an
 * in-memory database with three enabled streams and one disabled one, and the tests list them
 * whole, page by page and by table name. Paging tests feed the ARN returned by one call into the
 * next, as a client would. The last test needs no database and reads request records straight from
 * JSON.
 */
#include "engine/actions/streams/list_streams.h"

#include <gtest/gtest.h>

#include "engine/actions/streams/test_streams_db.h"

namespace tessaloy::actions::list_streams {
namespace {

using stream_testing::StreamsDb;

// Tests share the tables made in SetUp. The labels 1, 2 and 3 follow name order, not creation
// order, so a listing in creation order would fail the exact comparisons.
class ListStreams : public StreamsDb {
 protected:
  void SetUp() override {
    // The base SetUp opens the database that make_table writes to, so it has to run first.
    StreamsDb::SetUp();
    // Created out of order; listed by name.
    make_table("charlie", "NEW_IMAGE", "3.000000000");
    make_table("alpha", "NEW_IMAGE", "1.000000000");
    make_table("bravo", "NEW_IMAGE", "2.000000000");
    // This stream is enabled and then switched off, so the table exists but must stay out of each
    // listing.
    make_table("quiet");
    disable_stream("quiet");
  }
  // A failed call is recorded as a test failure and gives an empty response, so the calling test
  // goes on without reading a missing value.
  ListStreamsResponse list(ListStreamsRequest request = {}) {
    auto r = db().list_streams(request);
    EXPECT_TRUE(r);
    return r ? std::move(r).value() : ListStreamsResponse{};
  }
  // An absent limit leaves the request's member unset, which differs from a limit of 0.
  static ListStreamsRequest paged(std::optional<std::size_t> limit,
                                  std::optional<std::string> start = std::nullopt) {
    ListStreamsRequest request;
    if (limit) request.limit = common::json::usize(*limit);
    request.exclusive_start_stream_arn = std::move(start);
    return request;
  }
  static std::vector<std::string> names(const ListStreamsResponse& r) {
    std::vector<std::string> out;
    for (const auto& s : r.streams) out.push_back(s.table_name);
    return out;
  }
};

TEST_F(ListStreams, ListsEveryEnabledStreamInNameOrder) {
  // Comparing the whole text also pins the member order and the absence of
  // "LastEvaluatedStreamArn" when nothing was cut.
  EXPECT_EQ(common::json::to_string(list()),
            R"({"Streams":[)"
            R"({"StreamArn":"arn:aws:dynamodb:tessaloy:000000000000:table/alpha/stream/1.000000000","TableName":"alpha","StreamLabel":"1.000000000"},)"
            R"({"StreamArn":"arn:aws:dynamodb:tessaloy:000000000000:table/bravo/stream/2.000000000","TableName":"bravo","StreamLabel":"2.000000000"},)"
            R"({"StreamArn":"arn:aws:dynamodb:tessaloy:000000000000:table/charlie/stream/3.000000000","TableName":"charlie","StreamLabel":"3.000000000"}]})");
}

TEST_F(ListStreams, PagesByLimitAndExclusiveStartArn) {
  auto first = list(paged(2));
  EXPECT_EQ(names(first), (std::vector<std::string>{"alpha", "bravo"}));
  EXPECT_EQ(first.last_evaluated_stream_arn, arn("bravo", "2.000000000"));
  // One stream is left after "bravo", fewer than the limit of 2, so this page ends the listing
  // without an ARN.
  auto rest = list(paged(2, first.last_evaluated_stream_arn));
  EXPECT_EQ(names(rest), std::vector<std::string>{"charlie"});
  EXPECT_FALSE(rest.last_evaluated_stream_arn);

  auto one = list(paged(1));
  EXPECT_EQ(names(one), std::vector<std::string>{"alpha"});
  EXPECT_EQ(one.last_evaluated_stream_arn, arn("alpha", "1.000000000"));
  EXPECT_EQ(names(list(paged(1, one.last_evaluated_stream_arn))),
            std::vector<std::string>{"bravo"});

  // A limit equal to what is left, or a start ARN matching nothing, cuts nothing.
  EXPECT_FALSE(list(paged(3)).last_evaluated_stream_arn);
  EXPECT_EQ(names(list(paged(std::nullopt, "arn:nothing/alpha/stream/other"))),
            (std::vector<std::string>{"alpha", "bravo", "charlie"}));
  // Starting after the last one leaves nothing.
  EXPECT_TRUE(list(paged(std::nullopt, arn("charlie", "3.000000000"))).streams.empty());
}

// The limit of 0 cuts all three summaries, and with none kept there is no last ARN to return.
TEST_F(ListStreams, LimitZeroGivesAnEmptyListAndNoArn) {
  EXPECT_EQ(common::json::to_string(list(paged(0))), R"({"Streams":[]})");
}

TEST_F(ListStreams, TableNameSelectsOneStreamOrNone) {
  ListStreamsRequest request;
  request.table_name = "bravo";
  EXPECT_EQ(names(list(request)), std::vector<std::string>{"bravo"});
  // In turn: a table whose stream is off, a table that does not exist, and a name differing only
  // in case, as names are compared exactly.
  for (const char* other : {"quiet", "ghost", "Bravo"}) {
    request.table_name = other;
    EXPECT_TRUE(list(request).streams.empty()) << other;
  }
}

// A missing label is read as empty text, so the ARN keeps its final "/" with nothing after it.
TEST_F(ListStreams, AStreamWithoutLabelEndsInStream) {
  make_bare_stream_table("delta");
  ListStreamsRequest request;
  request.table_name = "delta";
  auto r = list(request);
  ASSERT_EQ(r.streams.size(), 1u);
  EXPECT_EQ(r.streams[0].stream_arn, "arn:aws:dynamodb:tessaloy:000000000000:table/delta/stream/");
  EXPECT_EQ(r.streams[0].stream_label, "");
}

TEST(ListStreamsRequestRecord, ReadsByTheRecordRules) {
  auto empty = common::json::from_str<ListStreamsRequest>("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, ListStreamsRequest{});
  // Array elements fill the members in json_fields order, so the third one is the limit.
  auto array = common::json::from_str<ListStreamsRequest>(R"(["t",null,2])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->table_name, "t");
  EXPECT_EQ(array->limit, common::json::usize(2));
  // Column 28 is the closing quote of the second "TableName": the repeated key is refused before
  // its null is read.
  auto bad = common::json::from_str<ListStreamsRequest>(R"({"TableName":"a","TableName":null})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "duplicate field `TableName` at line 1 column 28");
  auto wrong = common::json::from_str<ListStreamsRequest>("true");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().to_string(),
            "invalid type: boolean `true`, expected struct ListStreamsRequest at line 1 column 4");
}

}  // namespace
}  // namespace tessaloy::actions::list_streams
