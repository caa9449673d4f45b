/*
 * Pins the behaviour of the helpers that the item actions share: parsing key schemas, checking
 * keys, turning keys into storage text, reading table names out of ARNs, looking up tables,
 * measuring item collections and wrapping writes in a transaction. The key and ARN tests are pure
 * calls on values built in place, while the later ones run against an in-memory database through
 * with_storage_for_testing. Error messages are mostly compared as whole strings, so a change of
 * wording in a helper is a change of behaviour here. The transaction tests share a fixture and
 * check both the returned error and whether the row was kept.
 */
#include "engine/actions/helpers.h"

#include <gtest/gtest.h>

#include "engine/actions/test_tables.h"
#include "engine/database_testing.h"

namespace tessaloy::actions::helpers {
namespace {

using types::AttributeValue;
using types::Kind;

// A key with a missing, extra or wrongly typed attribute gets this one text, which names no
// attribute; the checks on whole items say which key was wrong.
constexpr const char* kMismatch = "The provided key element does not match the schema";
// Compared character for character, spacing included, so this constant and the helper's text have
// to change together.
constexpr const char* kHashTooLarge =
    "One or more parameter values were invalid: Size of hashkey has exceeded the maximum size limit of2048 bytes";
constexpr const char* kRangeTooLarge =
    "One or more parameter values were invalid: Aggregated size of all range keys has exceeded the size limit of "
    "1024 bytes";

// The range key is nullopt and its type is left empty, which is how a table without a sort key is
// described.
KeySchema hash_only(ScalarAttributeType t = ScalarAttributeType::S) { return KeySchema{"pk", std::nullopt, t, {}}; }
// The sort key is a number here, so a string under "sk" is a type mismatch. Tests that need a long
// sort key build their own schema.
KeySchema hash_range() {
  return KeySchema{"pk", std::string("sk"), ScalarAttributeType::S, ScalarAttributeType::N};
}

// Folds success and failure into one string, so a case table can state either outcome in a single
// expected column.
std::string message(const errors::Status& s) { return s ? std::string("<ok>") : s.error().message(); }

// The RANGE entry comes before HASH on purpose: parsing has to go by KeyType and not by position
// in the array.
TEST(KeySchemaParsing, TypesFromDefinitionsAndDefaults) {
  storage::TableMetadata m;
  m.key_schema = R"([{"AttributeName":"sk","KeyType":"RANGE"},{"AttributeName":"pk","KeyType":"HASH"}])";
  m.attribute_definitions = R"([{"AttributeName":"sk","AttributeType":"N"}])";
  auto s = parse_key_schema(m);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->hash_key, "pk");
  EXPECT_EQ(s->hash_key_type, ScalarAttributeType::S);  // no definition: S
  EXPECT_EQ(s->range_key, "sk");
  EXPECT_EQ(s->range_key_type, ScalarAttributeType::N);

  // A schema with only a sort key is refused even though its JSON is well formed.
  m.key_schema = R"([{"AttributeName":"sk","KeyType":"RANGE"}])";
  EXPECT_EQ(parse_key_schema(m).error().message(), "No HASH key in schema");
  m.key_schema = "not json";
  auto bad = parse_key_schema(m);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), errors::ErrorKind::InternalServerError);
  // rfind with start position 0 returns 0 only when the message begins with the prefix. The rest
  // of the message is left open, so the test does not depend on how a JSON error is worded.
  EXPECT_EQ(bad.error().message().rfind("Bad key schema JSON: ", 0), 0u);
  // The key schema is made valid again first; otherwise its own error would hide the one from the
  // definitions.
  m.key_schema = R"([{"AttributeName":"pk","KeyType":"HASH"}])";
  m.attribute_definitions = "{";
  EXPECT_EQ(parse_key_schema(m).error().message().rfind("Bad attribute definitions JSON: ", 0), 0u);
}

// Covers the check on a whole item, where attributes outside the schema are allowed and each
// message names the key at fault.
TEST(KeyChecks, ItemWording) {
  struct Case {
    Item item;
    KeySchema schema;
    std::string expected;
  };
  // The first case shows that an extra attribute may even be NULL. In the second, both keys are
  // missing and pk is the one reported, so the hash key is checked before the sort key. The 2048
  // and 2049 byte strings sit on either side of the hash key limit: the first passes and the
  // second fails.
  const std::vector<Case> cases = {
      {{{"pk", AttributeValue::s("a")}, {"x", AttributeValue::null()}}, hash_only(), "<ok>"},
      {{{"x", AttributeValue::s("a")}}, hash_range(),
       "One or more parameter values were invalid: Missing the key pk in the item"},
      {{{"pk", AttributeValue::s("a")}}, hash_range(),
       "One or more parameter values were invalid: Missing the key sk in the item"},
      {{{"pk", AttributeValue::s("")}}, hash_only(),
       "One or more parameter values are not valid. The AttributeValue for a key attribute cannot contain an empty "
       "string value. Key: pk"},
      {{{"pk", AttributeValue::b("")}}, hash_only(ScalarAttributeType::B),
       "One or more parameter values are not valid. The AttributeValue for a key attribute cannot contain an empty "
       "binary value. Key: pk"},
      {{{"pk", AttributeValue::n("1")}}, hash_only(),
       "One or more parameter values were invalid: Type mismatch for key pk expected: S actual: N"},
      {{{"pk", AttributeValue::null()}}, hash_only(),
       "One or more parameter values were invalid: Type mismatch for key pk expected: S actual: NULL"},
      {{{"pk", AttributeValue::s(std::string(2048, 'a'))}}, hash_only(), "<ok>"},
      {{{"pk", AttributeValue::s(std::string(2049, 'a'))}}, hash_only(), kHashTooLarge},
      {{{"pk", AttributeValue::s("a")}, {"sk", AttributeValue::s("1")}}, hash_range(),
       "One or more parameter values were invalid: Type mismatch for key sk expected: N actual: S"},
  };
  for (const auto& c : cases) EXPECT_EQ(message(validate_item_keys(c.item, c.schema)), c.expected);

  // A string sort key is needed to reach the size limit: 1024 bytes is the largest value accepted,
  // and one byte more gives the range key error.
  KeySchema s_sort{"pk", std::string("sk"), ScalarAttributeType::S, ScalarAttributeType::S};
  Item ok{{"pk", AttributeValue::s("a")}, {"sk", AttributeValue::s(std::string(1024, 'b'))}};
  EXPECT_EQ(message(validate_item_keys(ok, s_sort)), "<ok>");
  ok["sk"] = AttributeValue::s(std::string(1025, 'b'));
  EXPECT_EQ(message(validate_item_keys(ok, s_sort)), kRangeTooLarge);
}

// Covers the check on a bare key, which must hold exactly the schema's attributes. An extra
// attribute that a whole item may carry is an error here.
TEST(KeyChecks, KeyWording) {
  struct Case {
    Item key;
    KeySchema schema;
    std::string expected;
  };
  // The fifth case has the right number of attributes, two, but the wrong name for one, so
  // comparing counts would not be enough. Empty values are worded differently from the item check:
  // "were invalid: The AttributeValue" here against "are not valid. The AttributeValue" there. The
  // oversized hash key shares its text with the item check.
  const std::vector<Case> cases = {
      {{{"pk", AttributeValue::s("a")}}, hash_only(), "<ok>"},
      {{{"pk", AttributeValue::s("a")}, {"x", AttributeValue::s("b")}}, hash_only(), kMismatch},
      {{{"pk", AttributeValue::s("a")}, {"sk", AttributeValue::n("1")}, {"x", AttributeValue::s("b")}}, hash_range(),
       kMismatch},
      {{{"x", AttributeValue::s("a")}}, hash_only(), kMismatch},
      {{{"pk", AttributeValue::s("a")}, {"x", AttributeValue::n("1")}}, hash_range(), kMismatch},
      {{{"pk", AttributeValue::n("1")}}, hash_only(), kMismatch},
      {{{"pk", AttributeValue::s("")}}, hash_only(),
       "One or more parameter values were invalid: The AttributeValue for a key attribute cannot contain an empty "
       "string value. Key: pk"},
      {{{"pk", AttributeValue::b("")}}, hash_only(ScalarAttributeType::B),
       "One or more parameter values were invalid: The AttributeValue for a key attribute cannot contain an empty "
       "binary value. Key: pk"},
      {{{"pk", AttributeValue::s(std::string(2049, 'a'))}}, hash_only(), kHashTooLarge},
      {{{"pk", AttributeValue::s("a")}, {"sk", AttributeValue::n("1")}}, hash_range(), "<ok>"},
  };
  for (const auto& c : cases) EXPECT_EQ(message(validate_key_only(c.key, c.schema)), c.expected);
}

// The failures below are ones that validate_item_keys reports first when it runs before the
// extraction, as the import does. They have short internal texts instead of the client wording.
TEST(KeyStrings, TextsAndInternalFailures) {
  auto both = extract_key_strings({{"pk", AttributeValue::s("a")}, {"sk", AttributeValue::n("1")}}, hash_range());
  ASSERT_TRUE(both);
  // The expected text comes from to_key_string itself, so the test fixes which value lands in
  // which half of the pair without fixing the encoding.
  EXPECT_EQ(both->first, *AttributeValue::s("a").to_key_string());
  EXPECT_EQ(both->second, *AttributeValue::n("1").to_key_string());
  auto only = extract_key_strings({{"pk", AttributeValue::s("a")}}, hash_only());
  ASSERT_TRUE(only);
  // Without a sort key the second half is an empty string, so callers can use one pair shape for
  // both kinds of table.
  EXPECT_EQ(only->second, "");
  EXPECT_EQ(extract_key_strings({}, hash_only()).error().message(), "Missing partition key");
  // A boolean has no key text, so the attribute is found but cannot be converted; that is a
  // different error from a missing one.
  EXPECT_EQ(extract_key_strings({{"pk", AttributeValue::boolean(true)}}, hash_only()).error().message(),
            "Cannot convert partition key to string");
  EXPECT_EQ(extract_key_strings({{"pk", AttributeValue::s("a")}}, hash_range()).error().message(), "Missing sort key");
  EXPECT_EQ(extract_key_strings({{"pk", AttributeValue::s("a")}, {"sk", AttributeValue::null()}}, hash_range())
                .error()
                .message(),
            "Cannot convert sort key to string");
}

TEST(TableArn, NamesAndRefusals) {
  EXPECT_EQ(parse_table_name_from_arn("arn:aws:dynamodb:us-east-1:000000000000:table/Orders").value(), "Orders");
  // The name ends at the next slash, so a stream ARN yields its table. The region and account
  // parts, here just x and y, are not checked for form.
  EXPECT_EQ(parse_table_name_from_arn("arn:aws:dynamodb:x:y:table/Orders/stream/2024").value(), "Orders");
  EXPECT_EQ(parse_table_name_from_arn("arn:aws:dynamodb:x:y:table/a:b").error().message(),
            "Invalid TableArn: Invalid ResourceArn provided as input arn:aws:dynamodb:x:y:table/a:b");
  // An empty ARN gets the bare text, without the part that echoes the input.
  EXPECT_EQ(parse_table_name_from_arn("").error().message(), "Invalid TableArn");
  // The refused inputs are another resource type, a name of two characters, another service, too
  // few parts, an empty name and a name with spaces. All of them share one message that ends in
  // the ARN as given.
  for (std::string arn : {"arn:aws:dynamodb:x:y:index/Orders", "arn:aws:dynamodb:x:y:table/ab", "arn:aws:s3:::bucket",
                          "arn:aws:dynamodb:x", "arn:aws:dynamodb:x:y:table/", "arn:aws:dynamodb:x:y:table/a b c"}) {
    auto r = parse_table_name_from_arn(arn);
    ASSERT_FALSE(r) << arn;
    EXPECT_EQ(r.error().kind(), errors::ErrorKind::Validation);
    EXPECT_EQ(r.error().message(), "Invalid TableArn: Invalid ResourceArn provided as input " + arn);
  }
}

// A failed lookup has two wordings: require_table names the table, while the variant for item
// operations leaves the name out.
TEST(TableLookup, TwoWordings) {
  auto db = Database::memory().value();
  testing::create_table(db, {});
  // The checks inside the callback are EXPECT and not ASSERT, because a failing ASSERT does a
  // plain return, which does not compile in a lambda that returns a Status.
  auto st = db.with_storage_for_testing([](storage::Storage& s) -> errors::Status {
      EXPECT_EQ(require_table(s, "T").value().table_name, "T");
      EXPECT_EQ(require_table(s, "X").error().message(), "Requested resource not found: Table: X not found");
      auto e = require_table_for_item_op(s, "X");
      EXPECT_EQ(e.error().kind(), errors::ErrorKind::ResourceNotFound);
      EXPECT_EQ(e.error().message(), "Requested resource not found");
      return {};
    });
  EXPECT_TRUE(st);
}

// Metrics come back only if the caller asks for exactly "SIZE" and the table has local indexes;
// otherwise the call succeeds with an empty optional.
TEST(ItemCollectionMetrics, OnlyForSizeOnTablesWithLocalIndexes) {
  auto db = Database::memory().value();
  testing::TableShape shape = testing::with_sort_key();
  shape.lsi_definitions = R"([{"IndexName":"L1","KeySchema":[{"AttributeName":"pk","KeyType":"HASH"},)"
                         R"({"AttributeName":"x","KeyType":"RANGE"}],"Projection":{"ProjectionType":"ALL"}}])";
  shape.lsi_tables = {"L1"};
  testing::create_table(db, shape);
  const std::string pk = *AttributeValue::s("a").to_key_string();
  auto st = db.with_storage_for_testing([&](storage::Storage& s) -> errors::Status {
      // The sizes 100 and 28 are passed in by hand and do not match the JSON's length, so the sum
      // below shows that the stored size is what counts for table rows.
      QV_TRY(s.put_item_with_hash("T", pk, "S:1", R"({"pk":{"S":"a"}})", 100, ""));
      QV_TRY(s.put_item_with_hash("T", pk, "S:2", R"({"pk":{"S":"a"}})", 28, ""));
      // For the index row it is the length of the text that counts, ten bytes here.
      QV_TRY(s.insert_index_item("T", storage::IndexKind::Lsi, "L1", pk, "S:x", pk, "S:1", "0123456789"));
      auto meta = require_table(s, "T").value();
      auto m = build_item_collection_metrics(s, meta, "T", pk, "pk", AttributeValue::s("a"), std::string("SIZE"));
      EXPECT_TRUE(m);
      EXPECT_TRUE(m->has_value());
      // 100 + 28 + 10 = 138 bytes, divided by 2^30 to give gigabytes. Dividing by a power of two
      // is exact in a double, so comparing with == is sound. Both ends of the range carry the same
      // estimate.
      const double expected = 138.0 / 1073741824.0;
      EXPECT_EQ((*m)->size_estimate_range_gb, (std::vector<double>{expected, expected}));
      EXPECT_EQ((*m)->item_collection_key, (Item{{"pk", AttributeValue::s("a")}}));
      // The match is case sensitive: lower-case "size" counts as not asking.
      EXPECT_FALSE(build_item_collection_metrics(s, meta, "T", pk, "pk", AttributeValue::s("a"), std::string("size"))
                       .value());
      EXPECT_FALSE(build_item_collection_metrics(s, meta, "T", pk, "pk", AttributeValue::s("a"), std::nullopt).value());
      // Only the local copy of the metadata loses its index definitions; the stored table is
      // unchanged.
      meta.lsi_definitions.reset();
      EXPECT_FALSE(build_item_collection_metrics(s, meta, "T", pk, "pk", AttributeValue::s("a"), std::string("SIZE"))
                       .value());
      return {};
    });
  EXPECT_TRUE(st);
}

// Each test gets its own in-memory database with one table "T". put writes a fixed row and row
// reads it back afterwards, so its presence tells a commit from a rollback.
class WriteTransaction : public ::testing::Test {
 protected:
  void SetUp() override { testing::create_table(db_, {}); }
  std::optional<std::string> row() { return testing::stored_row(db_, "T", "S:a"); }
  errors::Status put(storage::Storage& s) {
    QV_TRY(s.put_item_with_hash("T", "S:a", "", R"({"pk":{"S":"a"}})", 9, ""));
    return {};
  }
  Database db_ = Database::memory().value();
};

// The body's value has to come through the wrapper unchanged, and the row is read after the
// transaction has ended.
TEST_F(WriteTransaction, CommitsTheBodysWrites) {
  auto r = db_.with_storage_for_testing([&](storage::Storage& s) {
    return with_write_transaction<int>(s, [&]() -> errors::Result<int> {
      QV_TRY(put(s));
      return 7;
    });
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 7);
  EXPECT_TRUE(row());
}

// The row is written before the body fails, so its absence afterwards proves a rollback. The error
// must arrive with its kind and attached item intact, since a caller may need the old item for its
// reply.
TEST_F(WriteTransaction, BodyFailureRollsBackAndKeepsTheError) {
  auto r = db_.with_storage_for_testing([&](storage::Storage& s) {
    return with_write_transaction<int>(s, [&]() -> errors::Result<int> {
      QV_TRY(put(s));
      return common::Err{errors::TessaloyError::conditional_check_failed(
          "The conditional request failed", Item{{"pk", AttributeValue::s("old")}})};
    });
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), errors::ErrorKind::ConditionalCheckFailed);
  EXPECT_EQ(r.error().item(), (Item{{"pk", AttributeValue::s("old")}}));
  EXPECT_FALSE(row());
  // The connection is usable again afterwards.
  EXPECT_TRUE(db_.with_storage_for_testing([&](storage::Storage& s) {
    // A transaction left open by the failure above would make this BEGIN fail.
    return with_write_transaction(s, [&]() -> errors::Status { return put(s); });
  }));
  EXPECT_TRUE(row());
}

TEST_F(WriteTransaction, DoubleFailuresNameBothErrors) {
  // A body that ends the transaction itself makes the wrapper's ROLLBACK fail.
  auto r = db_.with_storage_for_testing([&](storage::Storage& s) {
    // The body's own error survives only as text inside the new message, and the kind changes from
    // validation to InternalServerError because the state of the transaction is no longer known.
    return with_write_transaction(s, [&]() -> errors::Status {
      QV_TRY(s.execute_batch("ROLLBACK"));
      return common::Err{errors::TessaloyError::validation("body failed")};
    });
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), errors::ErrorKind::InternalServerError);
  EXPECT_EQ(r.error().message(),
            "operation failed (body failed) and rollback also failed (backend: cannot rollback - no transaction is "
            "active)");

  // ... and its COMMIT, then the ROLLBACK after it.
  auto c = db_.with_storage_for_testing([&](storage::Storage& s) {
    // Here the body succeeds, so the wrapper goes on to COMMIT and finds nothing open. It then
    // tries ROLLBACK, which fails for the same reason, and both texts are reported.
    return with_write_transaction(s, [&]() -> errors::Status { return s.execute_batch("COMMIT"); });
  });
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(),
            "commit failed (backend: cannot commit - no transaction is active) and rollback also failed (backend: "
            "cannot rollback - no transaction is active)");
}

TEST_F(WriteTransaction, BeginFailureSkipsTheBody) {
  bool ran = false;
  auto r = db_.with_storage_for_testing([&](storage::Storage& s) {
    // SQLite does not nest BEGIN, so a transaction opened here makes the wrapper's own BEGIN fail.
    EXPECT_TRUE(s.execute_batch("BEGIN"));
    auto out = with_write_transaction(s, [&]() -> errors::Status {
      ran = true;
      return {};
    });
    // The outer transaction belongs to the test. This ROLLBACK succeeding also shows that the
    // wrapper did not end a transaction it had not started.
    EXPECT_TRUE(s.execute_batch("ROLLBACK"));
    return out;
  });
  ASSERT_FALSE(r);
  EXPECT_FALSE(ran);
  EXPECT_EQ(r.error().kind(), errors::ErrorKind::InternalServerError);
  EXPECT_EQ(r.error().message(), "backend: cannot start a transaction within a transaction");
}

}  // namespace
}  // namespace tessaloy::actions::helpers
