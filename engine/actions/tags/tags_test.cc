/*
 * Drives the tag operations through a real in-memory Database and compares each outcome, success
 * or error, as one line of text. The fixture creates the table Orders, and its small wrappers
 * build a request, run it and render the result. Several tests send requests with more than one
 * fault, so the message that comes back shows which check runs first. The last test needs no
 * database and calls the ARN parser directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/actions/helpers.h"
#include "engine/actions/tags/tag_resource.h"
#include "engine/actions/ttl/test_settings.h"
#include "engine/database.h"
#include "engine/database_testing.h"

namespace tessaloy::actions {
namespace {

using settings_testing::outcome;
using types::Tag;

constexpr const char* kArn = "arn:aws:dynamodb:tessaloy:000000000000:table/Orders";
constexpr const char* kTooMany =
    "ValidationException: One or more parameter values were invalid: Too many tags: tag limit is 50";
constexpr const char* kKeyLength =
    "ValidationException: One or more parameter values were invalid: Tag key must be between 1 "
    "and 128 characters";
constexpr const char* kValueLength =
    "ValidationException: One or more parameter values were invalid: Tag value must be between 0 "
    "and 256 characters";

// The range is half open and 100 is added to each number, so numbered(0, 50) gives k100 to k149.
// With three digits throughout, text order equals number order, which the front and back checks
// below rely on.
std::vector<Tag> numbered(int from, int to) {
  std::vector<Tag> out;
  for (int i = from; i < to; ++i) out.push_back({"k" + std::to_string(100 + i), "v"});
  return out;
}

// Each test gets its own database with an untagged Orders table, so tags never carry over from one
// test to another. The wrappers take an optional ARN so that a test can leave it out with
// std::nullopt.
class Tags : public ::testing::Test {
 protected:
  void SetUp() override { settings_testing::create_table(db_, "Orders"); }

  std::string tag(std::vector<Tag> tags, std::optional<std::string> arn = kArn) {
    return outcome(db_.tag_resource(TagResourceRequest{std::move(arn), std::move(tags)}));
  }
  std::string untag(std::vector<std::string> keys, std::optional<std::string> arn = kArn) {
    return outcome(db_.untag_resource(UntagResourceRequest{std::move(arn), std::move(keys)}));
  }
  std::string list(std::optional<std::string> arn = kArn) {
    return outcome(db_.list_tags_of_resource(ListTagsOfResourceRequest{std::move(arn)}));
  }
  std::size_t count() { return db_.list_tags_of_resource({kArn}).value().tags.size(); }

  Database db_ = Database::memory().value();
};

TEST_F(Tags, UntaggedTableListsNothing) { EXPECT_EQ(list(), R"(OK {"Tags":[]})"); }

// The tags are sent as b, a and listed as a, b, so the order of the listing does not follow the
// request.
TEST_F(Tags, TagsMergeByKeyAndListSorted) {
  EXPECT_EQ(tag({{"b", "1"}, {"a", "2"}}), "OK {}");
  EXPECT_EQ(list(), R"(OK {"Tags":[{"Key":"a","Value":"2"},{"Key":"b","Value":"1"}]})");
  // A request tag replaces a stored one; among equal request keys the last wins; an empty
  // value is a value.
  EXPECT_EQ(tag({{"b", "x"}, {"c", "first"}, {"c", ""}}), "OK {}");
  EXPECT_EQ(list(),
            R"(OK {"Tags":[{"Key":"a","Value":"2"},{"Key":"b","Value":"x"},{"Key":"c","Value":""}]})");
}

TEST_F(Tags, FiftyTagsAndNoMore) {
  EXPECT_EQ(tag(numbered(0, 50)), "OK {}");
  EXPECT_EQ(count(), 50u);
  // The 51st key is refused and nothing of that request is stored.
  EXPECT_EQ(tag({{"k100", "new"}, {"zz", "v"}}), kTooMany);
  EXPECT_EQ(count(), 50u);
  // The refused request also carried a new value for k100. Finding the old "v" here shows that the
  // replacement was dropped together with the extra key, not just that the count stayed at 50.
  EXPECT_EQ(db_.list_tags_of_resource({kArn}).value().tags.front(), (Tag{"k100", "v"}));
  // Re-sending existing keys with new values is a replacement, not an addition.
  EXPECT_EQ(tag({{"k100", "new"}, {"k149", "new"}}), "OK {}");
  auto tags = db_.list_tags_of_resource({kArn}).value().tags;
  ASSERT_EQ(tags.size(), 50u);
  EXPECT_EQ(tags.front(), (Tag{"k100", "new"}));
  EXPECT_EQ(tags.back(), (Tag{"k149", "new"}));
  // More than 50 in one request on an untagged table.
  settings_testing::create_table(db_, "Other");
  // Keys k100 to k150 make 51, so the limit holds for a single request with nothing stored before
  // it.
  EXPECT_EQ(tag(numbered(0, 51), "arn:aws:dynamodb:r:1:table/Other"), kTooMany);
}

// The cases run on one table and the accepted ones stay stored. Three distinct keys are accepted,
// so the tag limit cannot disturb the length results. Each limit is tried at its last valid length
// and one beyond.
TEST_F(Tags, KeyAndValueLengths) {
  struct Case {
    Tag tag;
    const char* result;
  } cases[] = {
      {{std::string(128, 'k'), "v"}, "OK {}"},
      {{std::string(129, 'k'), "v"}, kKeyLength},
      {{"", "v"}, kKeyLength},
      {{"k", std::string(256, 'v')}, "OK {}"},
      {{"k", std::string(257, 'v')}, kValueLength},
      // Limits count characters: 128 two-byte characters are a valid key.
      {{[] {
          std::string s;
          for (int i = 0; i < 128; ++i) s += "\xC3\xA9";
          return s;
        }(),
        "v"},
       "OK {}"},
  };
  // The failure text gives sizes in bytes, so the two-byte character case would print 256/1
  // although its key counts 128 characters.
  for (const auto& c : cases) {
    EXPECT_EQ(tag({c.tag}), c.result) << c.tag.key.size() << "/" << c.tag.value.size();
  }
  // The first offending tag decides, key before value.
  EXPECT_EQ(tag({{"ok", std::string(257, 'v')}, {"", "v"}}), kValueLength);
  EXPECT_EQ(tag({{"", std::string(257, 'v')}}), kKeyLength);
  // The text holds characters of 1, 2, 3 and 4 bytes: 10 bytes, 4 characters.
  EXPECT_EQ(tag_resource::tag_text_length("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 4u);
}

// Most requests here break a later rule as well as the one reported. The results fix the order:
// ARN, empty list, tag lengths, then whether the table exists.
TEST_F(Tags, TagResourceChecksInOrder) {
  const std::string missing = "arn:aws:dynamodb:r:1:table/Nope";
  EXPECT_EQ(tag({{"k", "v"}}, std::nullopt), "ValidationException: Invalid TableArn");
  EXPECT_EQ(tag({}, ""), "ValidationException: Invalid TableArn");
  // An absent or empty ARN gets the short message, while a malformed one is repeated at the end of
  // a longer message.
  EXPECT_EQ(tag({}, "arn:aws:s3:::bucket"),
            "ValidationException: Invalid TableArn: Invalid ResourceArn provided as input "
            "arn:aws:s3:::bucket");
  EXPECT_EQ(tag({}, missing),
            "ValidationException: Atleast one Tag needs to be provided as Input.");
  EXPECT_EQ(tag({{"", "v"}}, missing), kKeyLength);
  EXPECT_EQ(tag({{"k", "v"}}, missing),
            "ResourceNotFoundException: Requested resource not found: ResourcArn: " + missing +
                " not found");
}

TEST_F(Tags, UntagRemovesKeysAndIgnoresUnknownOnes) {
  ASSERT_EQ(tag({{"a", "1"}, {"b", "2"}, {"c", "3"}}), "OK {}");
  // The 300-character key could not have been stored, yet it is ignored like any other unknown
  // key: removal applies no length limit.
  EXPECT_EQ(untag({"b", "nope", std::string(300, 'x')}), "OK");
  EXPECT_EQ(list(), R"(OK {"Tags":[{"Key":"a","Value":"1"},{"Key":"c","Value":"3"}]})");
  EXPECT_EQ(untag({"A"}), "OK");  // exact, case-sensitive keys
  EXPECT_EQ(untag({"a", "c"}), "OK");
  EXPECT_EQ(list(), R"(OK {"Tags":[]})");
  // Nothing left is stored as no list at all.
  auto column = db_.with_storage_for_testing([](storage::Storage& s) { return s.get_tags("Orders"); });
  ASSERT_TRUE(column);
  EXPECT_TRUE(column.value().empty());
}

TEST_F(Tags, UntagAndListChecksInOrder) {
  const std::string missing = "arn:aws:dynamodb:r:1:table/Nope";
  EXPECT_EQ(untag({"k"}, std::nullopt), "ValidationException: Invalid TableArn");
  EXPECT_EQ(untag({}, "nonsense"),
            "ValidationException: Invalid TableArn: Invalid ResourceArn provided as input nonsense");
  // The table is missing too, but the empty key list is reported because it is checked before the
  // lookup.
  EXPECT_EQ(untag({}, missing),
            "ValidationException: Atleast one Tag Key needs to be provided as Input.");
  // Unlike tagging, untagging a missing table gives a message without the ARN.
  EXPECT_EQ(untag({"k"}, missing), "ResourceNotFoundException: Requested resource not found");
  EXPECT_EQ(list(std::nullopt), "ValidationException: Invalid TableArn");
  EXPECT_EQ(list(""), "ValidationException: Invalid TableArn");
  EXPECT_EQ(list("arn:aws:dynamodb:r:1:index/Orders"),
            "ValidationException: Invalid TableArn: Invalid ResourceArn provided as input "
            "arn:aws:dynamodb:r:1:index/Orders");
  // Listing reports a missing table as a refusal of access, not as a missing resource.
  EXPECT_EQ(list(missing),
            "AccessDeniedException: User: arn:aws:iam::000000000000:root is not authorized to "
            "perform: dynamodb:ListTagsOfResource on resource: " +
                missing);
}

// The write and the read use different regions, accounts and suffixes but reach the same tags,
// because just the table name is taken from the ARN.
TEST_F(Tags, AnyRegionAndAccountNameTheTable) {
  ASSERT_EQ(tag({{"k", "v"}}, "arn:aws:dynamodb:any:1:table/Orders/stream/x"), "OK {}");
  EXPECT_EQ(list("arn:aws:dynamodb:::table/Orders"), R"(OK {"Tags":[{"Key":"k","Value":"v"}]})");
}

// Raw SQL plants text that is not JSON. Tagging and untagging fail as well as listing, so neither
// quietly overwrites a list it cannot read. rfind with position 0 is a prefix test, which leaves
// the parser's own wording after the prefix open.
TEST_F(Tags, DamagedStoredTagsAreReported) {
  auto st = db_.with_storage_for_testing([](storage::Storage& s) {
    return s.execute_batch("UPDATE _tables SET tags = 'not json' WHERE table_name = 'Orders'");
  });
  ASSERT_TRUE(st) << st.error().fmt();
  for (const std::string& r : {list(), tag({{"k", "v"}}), untag({"k"})}) {
    EXPECT_EQ(r.rfind("InternalServerError: backend: Bad tags JSON: ", 0), 0u) << r;
  }
}

// The table name of a table ARN, as every tag operation reads it.
TEST(TableArn, NamesAndRefusals) {
  // A null result stands for the long message, which the loop builds by adding the ARN itself. The
  // empty ARN has a text of its own and so spells it out. Accepted names end at a slash or colon,
  // as in table/Orders/stream/x, and the two-character name ab is refused.
  struct Case {
    const char* arn;
    const char* result;  // the name, or the error text
  } cases[] = {
      {"arn:aws:dynamodb:us-east-1:123456789012:table/Orders", "Orders"},
      {"arn:aws:dynamodb:any:1:table/Orders/stream/x", "Orders"},
      {"arn:aws:dynamodb:::table/a.b-c_D9", "a.b-c_D9"},
      {"arn:aws:dynamodb:r:a:table/Orders:extra", "Orders"},
      {"", "Invalid TableArn"},
      {"arn:aws:dynamodb:r:a:table/ab", nullptr},
      {"arn:aws:dynamodb:r:a:table/", nullptr},
      {"arn:aws:dynamodb:r:a:table/bad name", nullptr},
      {"arn:aws:dynamodb:r:a:tables/Orders", nullptr},
      {"arn:aws:dynamodb:r:table/Orders", nullptr},
      {"arn:aws:dynamodb:", nullptr},
      {"arn:aws:dynamo:r:a:table/Orders", nullptr},
      {"ARN:aws:dynamodb:r:a:table/Orders", nullptr},
  };
  for (const auto& c : cases) {
    auto r = helpers::parse_table_name_from_arn(c.arn);
    std::string got = r ? r.value() : r.error().fmt();
    std::string want = c.result ? c.result
                                : std::string("Invalid TableArn: Invalid ResourceArn provided as input ") + c.arn;
    EXPECT_EQ(got, want) << c.arn;
    if (!r) {
      EXPECT_EQ(r.error().kind(), errors::ErrorKind::Validation);
    }
  }
  // The longest accepted name has 255 characters; 256 is refused.
  EXPECT_EQ(helpers::parse_table_name_from_arn("arn:aws:dynamodb:r:a:table/" + std::string(255, 'n')).value(),
            std::string(255, 'n'));
  EXPECT_FALSE(helpers::parse_table_name_from_arn("arn:aws:dynamodb:r:a:table/" + std::string(256, 'n')));
}

}  // namespace
}  // namespace tessaloy::actions
