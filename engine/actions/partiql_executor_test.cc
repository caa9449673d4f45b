/*
 * Runs PartiQL text against an in-memory store and checks the answers, byte figures, stored row
 * text, index rows and change records that result. Text goes through run(), which parses it and
 * hands the statement to execute_measured; select() and outcome() turn the result into one string,
 * so that answers and refusals are compared alike. Each test starts with empty tables T and S,
 * since the fixture and its database are built anew for it. Within a test the order matters: later
 * checks rely on rows and records left by earlier statements.
 */
#include "engine/actions/partiql_executor.h"
#include "engine/database_testing.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/actions/test_tables.h"

namespace tessaloy::actions::partiql_executor {
namespace {

namespace t = actions::testing;
namespace parser = partiql::parser;

// The wire type without its namespace, and the message: "ValidationException: ...".
std::string failure(const errors::TessaloyError& e) {
  std::string w(errors::wire_type(e.kind()));
  // A wire type without '#' stays whole: find gives npos, and npos + 1 wraps to 0.
  return w.substr(w.find('#') + 1) + ": " + e.fmt();
}

// The item-size figure of an item given as JSON.
std::uint64_t size_of(const std::string& json) { return types::item_size(types::item_from_json_text(json).value()); }
std::string ok_with_size_of(const std::string& json) { return "OK " + std::to_string(size_of(json)); }

// "T": partition key pk (S), a global index G on g, a stream with both images.
// "S": partition key pk (S) and sort key sk (N).
class Executor : public ::testing::Test {
 protected:
  void SetUp() override {
    t::TableShape plain;
    plain.attribute_definitions =
        R"([{"AttributeName":"pk","AttributeType":"S"},{"AttributeName":"g","AttributeType":"S"}])";
    plain.gsi_definitions =
        R"([{"IndexName":"G","KeySchema":[{"AttributeName":"g","KeyType":"HASH"}],"Projection":{"ProjectionType":"ALL"}}])";
    plain.gsi_tables = {"G"};
    plain.stream_view_type = "NEW_AND_OLD_IMAGES";
    t::create_table(db_, plain);
    t::TableShape sorted = t::with_sort_key("N");
    sorted.name = "S";
    t::create_table(db_, sorted);
  }

  errors::Result<Measured> run(const std::string& text, const Parameters& params = {},
                               std::optional<std::uint64_t> limit = std::nullopt) {
    auto statement = parser::parse(text);
    // Text that does not parse comes back as an internal error starting with "unparsed: ", so it
    // cannot be taken for a refusal by the executor.
    if (!statement) return common::Err{TessaloyError::internal_server_error("unparsed: " + statement.error())};
    return db_.with_storage_for_testing([&](storage::Storage& s) {
      return execute_measured(s, *statement, params, limit);
    });
  }
  // The items a SELECT answers as JSON, or the failure.
  std::string select(const std::string& text, std::optional<std::uint64_t> limit = std::nullopt) {
    auto r = run(text, {}, limit);
    if (!r) return failure(r.error());
    EXPECT_TRUE(r->items.has_value());
    return types::items_to_json(*r->items);
  }
  void ok(const std::string& text, const Parameters& params = {}) {
    auto r = run(text, params);
    // A failed ASSERT ends ok() alone; the test that called it runs on.
    ASSERT_TRUE(r) << text << ": " << r.error();
  }
  std::string outcome(const std::string& text, const Parameters& params = {}) {
    auto r = run(text, params);
    return r ? "OK " + std::to_string(r->bytes) : failure(r.error());
  }
  // Keys are given in stored form, type before value, such as S:a for the string a. A missing row
  // reads as "none", which is not the JSON of an item.
  std::string stored(const std::string& table, const std::string& pk, const std::string& sk = "") {
    return t::stored_row(db_, table, pk, sk).value_or("none");
  }
  std::size_t index_rows() {
    return db_.with_storage_for_testing([&](storage::Storage& s) { return s.scan_index_items("T", storage::IndexKind::Gsi, "G", {}); })->size();
  }
  // Leaves four rows: p with sort keys 1, 2 and 3, all with v = 'x', and q with sort key 1 and no
  // v. The expected counts and orders rest on this.
  void fill_partition() {
    for (int sk = 1; sk <= 3; ++sk)
      ok("INSERT INTO S VALUE {'pk': 'p', 'sk': " + std::to_string(sk) + ", 'v': 'x'}");
    ok("INSERT INTO S VALUE {'pk': 'q', 'sk': 1}");
  }

  Database db_ = Database::memory().value();
};

TEST_F(Executor, SelectReadsAPartitionInDescendingSortKeyOrder) {
  fill_partition();
  EXPECT_EQ(select("SELECT sk FROM S WHERE pk = 'p'"), R"([{"sk":{"N":"3"}},{"sk":{"N":"2"}},{"sk":{"N":"1"}}])");
  // The partition is read as 3, 2, 1. Row 3 fails sk < 3 and does not use up the limit of 1, so
  // the answer is row 2.
  EXPECT_EQ(select("SELECT sk FROM S WHERE pk = 'p' AND sk < 3", 1), R"([{"sk":{"N":"2"}}])");
  // A limit of 0 is a real limit and gives no items; it does not mean unlimited.
  EXPECT_EQ(select("SELECT * FROM S WHERE pk = 'p'", 0), "[]");
  // Two partition equalities joined by OR read the whole table.
  auto both = run("SELECT pk FROM S WHERE pk = 'q' OR pk = 'p' AND sk = 1");
  // AND binds tighter than OR, so the clause matches q's only row and, of p's three rows, the one
  // with sort key 1. The set leaves the order of the two partitions open.
  ASSERT_TRUE(both);
  std::set<std::string> found;
  for (const auto& item : *both->items) found.insert(types::item_to_json(item));
  EXPECT_EQ(found, (std::set<std::string>{R"({"pk":{"S":"p"}})", R"({"pk":{"S":"q"}})"}));
  EXPECT_EQ(select("SELECT * FROM S WHERE pk = true"), "ValidationException: Invalid key value");
  EXPECT_EQ(select("SELECT * FROM Nope"), "ResourceNotFoundException: Requested resource not found: Table: Nope not found");
  auto unbound = run("SELECT * FROM S WHERE pk = ?");
  ASSERT_FALSE(unbound);
  EXPECT_EQ(unbound.error().message(), "Parameter index 0 out of range (have 0 parameters)");
}

// The limit counts matching items, not rows read; unmatched rows before them do not use it up.
TEST_F(Executor, CollectingStopsAfterTheLimitOfMatchingItems) {
  fill_partition();
  ok("INSERT INTO S VALUE {'pk': 'p', 'sk': 4}");  // read first in the partition, but no v
  auto where = std::get<Statement::Select>(parser::parse("SELECT * FROM S WHERE pk = 'p' AND v = 'x'")->value).where_clause;
  auto items = db_.with_storage_for_testing([&](storage::Storage& s) {
    // The partition is read as 4, 3, 2, 1. Row 4 is passed over without counting, 3 and 2 fill the
    // limit of 2, and row 1 is left out although it matches too.
    return collect_matching_items(s, "S", "pk", where, {}, 2);
  });
  ASSERT_TRUE(items) << items.error();
  EXPECT_EQ(types::items_to_json(*items),
            R"([{"pk":{"S":"p"},"sk":{"N":"3"},"v":{"S":"x"}},{"pk":{"S":"p"},"sk":{"N":"2"},"v":{"S":"x"}}])");
}

TEST_F(Executor, CountIgnoresTheLimitAndMeasuresTheCountItem) {
  fill_partition();
  // Three rows have v = 'x'; q's row has no v. If the limit of 1 stopped the reading, the count
  // would be 1, so COUNT has to see the rows without it.
  auto r = run("SELECT count(*) FROM S WHERE v = 'x'", {}, 1);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(types::items_to_json(*r->items), R"([{"Count":{"N":"3"}}])");
  EXPECT_EQ(r->bytes, size_of(R"({"Count":{"N":"3"}})"));
}

TEST_F(Executor, ProjectionKeepsLastPathNamesAndEmptyItems) {
  ok("INSERT INTO T VALUE {'pk': 'a', 'info': {'rating': 5, 'tags': ['x', 'y']}}");
  ok("INSERT INTO T VALUE {'pk': 'b'}");
  // A path is answered under its last part with the list index kept, so info.tags[1] becomes
  // "tags[1]", the second element, as indexes start at 0. Item b has neither path and still gives
  // {} instead of dropping out.
  EXPECT_EQ(select("SELECT info.rating, info.tags[1] FROM T"),
            R"([{"rating":{"N":"5"},"tags[1]":{"S":"y"}},{}])");
  auto r = run("SELECT info.rating FROM T WHERE pk = 'a'");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->bytes, size_of(R"({"rating":{"N":"5"}})"));  // measured after projection
}

TEST_F(Executor, InsertWritesRowIndexAndChangeRecord) {
  const char* expected = R"({"g":{"S":"x"},"ns":{"NS":["1","2"]},"pk":{"S":"a"}})";
  EXPECT_EQ(outcome("INSERT INTO T VALUE {'pk': 'a', 'g': 'x', 'ns': <<1, 2>>}"), ok_with_size_of(expected));
  EXPECT_EQ(stored("T", "S:a"), expected);
  EXPECT_EQ(index_rows(), 1u);
  auto records = t::stream_records(db_, "T");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].event_name, "INSERT");

  EXPECT_EQ(outcome("INSERT INTO T VALUE {'pk': 'a'}"), "DuplicateItemException: Duplicate primary key exists in table");
  // IF NOT EXISTS turns the duplicate error into a success that writes nothing, hence 0 bytes and
  // no new change record.
  EXPECT_EQ(outcome("INSERT INTO T VALUE {'pk': 'a'} IF NOT EXISTS"), "OK 0");
  EXPECT_EQ(t::stream_records(db_, "T").size(), 1u);
}

TEST_F(Executor, InsertRefusals) {
  struct Case {
    std::string statement;
    std::string expected;
  };
  // A missing parameter is reported even for a table that does not exist. The last case is four
  // bytes over the limit of 409600: "pk" is 2, "a" is 1, "d" is 1, and the text adds 409600.
  const std::vector<Case> cases = {
      // Parameters are bound before the table is looked up.
      {"INSERT INTO Nope VALUE {'pk': ?}", "ValidationException: Parameter index 0 out of range (have 0 parameters)"},
      {"INSERT INTO Nope VALUE {'pk': 'a'}", "ResourceNotFoundException: Requested resource not found: Table: Nope not found"},
      {"INSERT INTO T VALUE {'x': 'a'}", "ValidationException: One or more parameter values were invalid: Missing the key pk in the item"},
      {"INSERT INTO S VALUE {'pk': 'a', 'sk': 'one'}",
       "ValidationException: One or more parameter values were invalid: Type mismatch for key sk expected: N actual: S"},
      {"INSERT INTO T VALUE {'pk': 'a', 'd': '" + std::string(409600, 'x') + "'}",
       "ValidationException: Item size has exceeded the maximum allowed size"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.statement), c.expected) << c.statement.substr(0, 60);
  EXPECT_EQ(stored("T", "S:a"), "none");
  // The largest item that may be written.
  EXPECT_EQ(outcome("INSERT INTO T VALUE {'pk': 'a', 'd': '" + std::string(409600 - 4, 'x') + "'}"), "OK 409600");
}

TEST_F(Executor, UpdateAppliesClausesInOrderOnTheStoredItem) {
  ok("INSERT INTO T VALUE {'pk': 'a', 'n': 1, 'old': 'x'}");
  // The clauses see each other's results: n goes from 1 to 2, and m = n + 0 then gives 2. Read
  // from the item as it was stored, m would be 1.
  const char* expected = R"({"g":{"S":"k"},"m":{"N":"2"},"n":{"N":"2"},"pk":{"S":"a"}})";
  EXPECT_EQ(outcome("UPDATE T SET n = n + 1, m = n + 0, g = 'k' REMOVE old WHERE pk = 'a'"),
            ok_with_size_of(expected));
  EXPECT_EQ(stored("T", "S:a"), expected);
  EXPECT_EQ(index_rows(), 1u);
  auto records = t::stream_records(db_, "T");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].event_name, "MODIFY");
  EXPECT_EQ(records[1].old_image, R"({"n":{"N":"1"},"old":{"S":"x"},"pk":{"S":"a"}})");
}

TEST_F(Executor, UpdateRefusals) {
  ok("INSERT INTO T VALUE {'pk': 'a', 'a': 2}");
  ok("INSERT INTO S VALUE {'pk': 'p', 'sk': 1}");
  const std::string before = stored("T", "S:a");
  struct Case {
    const char* statement;
    const char* expected;
  };
  // The kind of a wrong key value matters. A number for the string key pk ends as a failed
  // condition, while a boolean there is refused as an invalid key value. For the sort key of S, a
  // boolean ends as a failed condition instead.
  const std::vector<Case> cases = {
      {"UPDATE T SET a = 3", "ValidationException: UPDATE requires a WHERE clause"},
      {"UPDATE T SET a = 3 WHERE pk = 'a' OR pk = 'b'", "ValidationException: UPDATE does not support OR conditions in WHERE clause"},
      {"UPDATE T SET a = 3 WHERE a = 2", "ValidationException: Where clause does not contain a mandatory equality on all key attributes"},
      {"UPDATE S SET a = 3 WHERE pk = 'p'", "ValidationException: Where clause does not contain a mandatory equality on all key attributes"},
      {"UPDATE T SET a = 3 WHERE pk = 15 AND a = 2", "ConditionalCheckFailedException: The conditional request failed"},
      {"UPDATE T SET a = 3 WHERE pk = true", "ValidationException: Invalid key value"},
      {"UPDATE T SET a = 3 WHERE pk = 'a' AND a = 1", "ConditionalCheckFailedException: The conditional request failed"},
      // A key with no stored item: nothing to update, and nothing is created.
      {"UPDATE T SET a = 3 WHERE pk = 'new'", "ConditionalCheckFailedException: The conditional request failed"},
      {"UPDATE S SET a = 3 WHERE pk = 'p' AND sk = true", "ConditionalCheckFailedException: The conditional request failed"},
      // Key attributes stay as they are.
      {"UPDATE T SET pk = 'b' WHERE pk = 'a'",
       "ValidationException: One or more parameter values were invalid: Cannot update attribute pk. This attribute is part of the key"},
      {"UPDATE S REMOVE sk WHERE pk = 'p' AND sk = 1",
       "ValidationException: One or more parameter values were invalid: Cannot update attribute sk. This attribute is part of the key"},
      {"UPDATE T SET a.b = 1 WHERE pk = 'a'", "ValidationException: The document path provided in the update expression is invalid for update"},
      {"UPDATE T SET a = a + 'x' WHERE pk = 'a'", "ValidationException: SET expression add requires numeric attribute and operand"},
      {"UPDATE T SET a = ? WHERE pk = 'a'", "ValidationException: Parameter index 0 out of range (have 0 parameters)"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.statement), c.expected) << c.statement;
  // The whole text is compared, so a change left behind by any of the refused updates to this row
  // would show.
  EXPECT_EQ(stored("T", "S:a"), before);
  EXPECT_EQ(stored("T", "S:new"), "none");
  EXPECT_EQ(t::stream_records(db_, "T").size(), 1u);
}

TEST_F(Executor, UpdateGrowingPastTheSizeLimitIsRefused) {
  ok("INSERT INTO T VALUE {'pk': 'a'}");
  // One half fits and two do not. The first update gives 2 + 1 + 2 + 204800 = 204805 bytes; the
  // second adds 2 + 204800, which makes 409607, seven over the limit of 409600.
  const std::string half(204800, 'x');
  ok("UPDATE T SET d1 = ? WHERE pk = 'a'", {AttributeValue::s(half)});
  EXPECT_EQ(outcome("UPDATE T SET d2 = ? WHERE pk = 'a'", {AttributeValue::s(half)}),
            "ValidationException: Item size has exceeded the maximum allowed size");
}

TEST_F(Executor, DeleteRemovesRowIndexRowAndRecordsTheOldImage) {
  ok("INSERT INTO T VALUE {'pk': 'a', 'g': 'x', 'n': 1}");
  EXPECT_EQ(outcome("DELETE FROM T WHERE pk = 'a' AND n = 2"), "ConditionalCheckFailedException: The conditional request failed");
  EXPECT_EQ(outcome("DELETE FROM T WHERE pk = 'a' AND n = 1"), ok_with_size_of(stored("T", "S:a")));
  EXPECT_EQ(stored("T", "S:a"), "none");
  EXPECT_EQ(index_rows(), 0u);
  auto records = t::stream_records(db_, "T");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].event_name, "REMOVE");
  EXPECT_FALSE(records[1].new_image.has_value());
  // Nothing stored: success, no figure, no change record.
  EXPECT_EQ(outcome("DELETE FROM T WHERE pk = 'a'"), "OK 0");
  EXPECT_EQ(t::stream_records(db_, "T").size(), 2u);
  // The row is gone by now, yet these two do not answer "OK 0" as the delete above did: the shape
  // of the WHERE clause is refused whether or not anything is stored.
  EXPECT_EQ(outcome("DELETE FROM T"), "ValidationException: DELETE requires a WHERE clause");
  EXPECT_EQ(outcome("DELETE FROM T WHERE pk = 'a' OR pk = 'b'"),
            "ValidationException: DELETE does not support OR conditions in WHERE clause");
}

TEST_F(Executor, UnreadableStoredRows) {
  // The row is written through the storage layer, since INSERT stores text made from a parsed
  // item. The text "{" is JSON cut short, so reading it back as an item fails.
  ASSERT_TRUE(db_.with_storage_for_testing([](storage::Storage& s) { return s.put_item_with_hash("T", "S:bad", "", "{", 1, ""); }));
  ok("INSERT INTO T VALUE {'pk': 'good'}");
  // The statements treat the unreadable row differently: SELECT skips it, UPDATE answers as if no
  // item were stored, and DELETE fails with an internal error and leaves the row where it is.
  EXPECT_EQ(select("SELECT pk FROM T"), R"([{"pk":{"S":"good"}}])");
  EXPECT_EQ(outcome("UPDATE T SET a = 1 WHERE pk = 'bad'"), "ConditionalCheckFailedException: The conditional request failed");
  auto deleted = run("DELETE FROM T WHERE pk = 'bad'");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().kind(), errors::ErrorKind::InternalServerError);
  EXPECT_TRUE(deleted.error().message().starts_with("Bad item JSON: ")) << deleted.error().message();
  EXPECT_EQ(stored("T", "S:bad"), "{");
}

}  // namespace
}  // namespace tessaloy::actions::partiql_executor
