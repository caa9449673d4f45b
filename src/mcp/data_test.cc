// Result shaping of the assistant tools: the item and byte caps, the paging rule of the
// item-list results, the compact table description and the written result records.
#include "src/mcp/data.h"

#include <gtest/gtest.h>

#include "common/json/writer.h"

namespace quorvane::mcp::data {
namespace {

// An object whose compact JSON text is exactly `bytes` long (at least 9): {"p":"xxx"}.
Value sized(size_t bytes) { return Value({{"p", std::string(bytes - 8, 'x')}}); }

// The cases pin one rule: items are kept from the front until the item cap is reached or the next
// one would push the running byte total over max_bytes, and the first item is exempt from the byte
// cap. With sizes 10, 20, 9 and a cap of 30, the total reaches 30 and both stay; 39 would exceed
// it, so the third goes. With 50, 9 and a cap of 10, the 50 stays as the first and 59 drops the
// second. The item cap has no such exemption, so 0 keeps nothing. `truncated` means that something
// was dropped, not that a cap was exceeded.
TEST(CapItemsSized, Cases) {
  struct Case {
    const char* what;
    std::vector<size_t> sizes;
    std::uint64_t max_items;
    std::uint64_t max_bytes;
    size_t kept;
    bool truncated;
  };
  const std::vector<Case> cases = {
      {"empty list", {}, 3, 100, 0, false},
      {"as many as the item cap", {10, 10, 10}, 3, 1000, 3, false},
      {"one more than the item cap", {10, 10, 10, 10}, 3, 1000, 3, true},
      {"a lone item over the byte cap", {50}, 100, 10, 1, false},
      {"an item after one over the byte cap", {50, 9}, 100, 10, 1, true},
      {"a total equal to the cap passes", {10, 20, 9}, 100, 30, 2, true},
      {"exactly the cap, nothing after", {10, 20}, 100, 30, 2, false},
      {"item cap 0", {10}, 0, 1000, 0, true},
      {"item cap 0, no items", {}, 0, 1000, 0, false},
      {"byte cap 0 keeps the first", {10, 10}, 100, 0, 1, true},
      {"item cap checked before measuring", {10, 1000}, 1, 10, 1, true},
  };
  for (const auto& c : cases) {
    std::vector<Value> items;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      items.push_back(sized(c.sizes[i]));
      // The expected counts are sums of these sizes, so a case means nothing unless the helper's
      // items have the exact length in the writer's own compact form. The assertion ends the test
      // rather than let wrong sums run on.
      ASSERT_EQ(common::json::to_string(items.back()).size(), c.sizes[i]);
    }
    // The call below takes the list by move, so the comparison needs a copy made beforehand.
    const std::vector<Value> original = items;
    auto capped = cap_items_sized(std::move(items), c.max_items, c.max_bytes);
    EXPECT_EQ(capped.items.size(), c.kept) << c.what;
    EXPECT_EQ(capped.truncated, c.truncated) << c.what;
    // What is kept must be an unchanged prefix of the input, in its order. std::equal gets no end
    // for `original`, so this relies on the result being no longer than the input.
    EXPECT_TRUE(std::equal(capped.items.begin(), capped.items.end(), original.begin())) << c.what;
  }
}

TEST(CapItemsSized, MeasuresCompactUtf8Bytes) {
  // {"pk":"é"}: ten characters, eleven bytes (the accented letter is two in UTF-8).
  const Value accented = Value::parse(R"({"pk":"\u00e9"})");
  EXPECT_EQ(common::json::to_string(accented).size(), 11u);
  // Two items of 11 bytes total 22: a cap of 22 lets both through and 21 drops the second. No
  // separators or list brackets are added to the sum, or 22 would already be too small.
  EXPECT_FALSE(cap_items_sized({accented, accented}, 10, 22).truncated);
  EXPECT_TRUE(cap_items_sized({accented, accented}, 10, 21).truncated);
  // Numbers in their shortest form, no whitespace, nested members counted.
  const Value nested = Value::parse(R"({ "a" : [ 1.50 , {"b": true} ] })");
  EXPECT_EQ(common::json::to_string(nested), R"({"a":[1.5,{"b":true}]})");
  // The nested text is 22 bytes, so two make 44, and one byte less cuts the second. The spaces and
  // the trailing zero of the parsed source text do not count.
  EXPECT_FALSE(cap_items_sized({nested, nested}, 10, 44).truncated);
  EXPECT_TRUE(cap_items_sized({nested, nested}, 10, 43).truncated);
}

// The item cap is taken from the call if it gives one, else from the configuration, else it is
// 100. The byte cap has no per-call value: it comes from the configuration or is 262144 (256 KiB).
TEST(Caps, CallConfigAndDefaults) {
  config::McpServerConfig none;
  config::McpServerConfig set;
  set.max_items = 7;
  set.max_bytes = 900;
  EXPECT_EQ(caps_for(none, std::nullopt).max_items, 100u);
  EXPECT_EQ(caps_for(none, std::nullopt).max_bytes, 262144u);
  EXPECT_EQ(caps_for(set, std::nullopt).max_items, 7u);
  EXPECT_EQ(caps_for(set, std::nullopt).max_bytes, 900u);
  EXPECT_EQ(caps_for(set, 3).max_items, 3u);
  // An explicit 0 is a value, not a missing one: it must not fall back to the default of 100.
  EXPECT_EQ(caps_for(none, 0).max_items, 0u);
}

// `truncated` is true when the caps cut the page or when the source has more. The source's key is
// passed on only if the caps cut nothing, because it marks a place after the whole page. With
// items a and b, key k9 and a cap of 1, b is dropped; a reader resuming from k9 would never see b,
// so no key is written.
TEST(ItemsPage, TruncationAndTheLastKey) {
  const SourceTag tag{"localdb:a", "local", "readOnly", "T"};
  const Value key = Value({{"pk", "k9"}});
  auto items = [] { return std::vector<Value>{Value({{"pk", "a"}}), Value({{"pk", "b"}})}; };
  struct Case {
    const char* what;
    std::optional<Value> last_key;
    std::uint64_t max_items;
    // The whole compact text, so a key that is withheld must be missing altogether and not written
    // as null. `count` is the number of items kept, not the number the source returned.
    const char* written;
  };
  const std::vector<Case> cases = {
      {"cut by the cap, more in the source: no key", key, 1,
       R"({"count":1,"items":[{"pk":"a"}],"tag":{"access":"readOnly","identity":"local","source":"localdb:a","table":"T"},"truncated":true})"},
      {"within the caps, more in the source: the key", key, 5,
       R"({"count":2,"items":[{"pk":"a"},{"pk":"b"}],"lastEvaluatedKey":{"pk":"k9"},"tag":{"access":"readOnly","identity":"local","source":"localdb:a","table":"T"},"truncated":true})"},
      {"the last page within the caps", std::nullopt, 5,
       R"({"count":2,"items":[{"pk":"a"},{"pk":"b"}],"tag":{"access":"readOnly","identity":"local","source":"localdb:a","table":"T"},"truncated":false})"},
      {"the last page cut by the cap", std::nullopt, 1,
       R"({"count":1,"items":[{"pk":"a"}],"tag":{"access":"readOnly","identity":"local","source":"localdb:a","table":"T"},"truncated":true})"},
  };
  for (const auto& c : cases) {
    // The byte cap is far above these small items, so it is the item cap alone that cuts here.
    ItemsOut out = items_page(tag, items(), c.last_key, Caps{c.max_items, 262144});
    // The same record is written twice, first from a value that stays whole and then from one
    // given away, and both must give the same text. The moving call has to come last, since it may
    // leave `out` empty.
    EXPECT_EQ(common::json::to_string(to_json(out)), c.written) << c.what;
    EXPECT_EQ(common::json::to_string(to_json(std::move(out))), c.written) << c.what;
  }
}

// Absent optionals (table, item, attributes) leave their member out, while empty strings and empty
// objects are still written. Object members come out in byte order whatever order they were given
// in.
TEST(ResultRecords, WrittenForms) {
  const SourceTag no_table{"prod", "remote", "readWrite", std::nullopt};
  const SourceTag tag{"prod", "remote", "readWrite", "Orders"};
  ListTablesOut tables{no_table, {{"b", ""}, {"a", "first"}}};
  // Lists are not sorted: table b stays ahead of a, as given, though the members inside each entry
  // are.
  EXPECT_EQ(common::json::to_string(to_json(tables)),
            R"({"tables":[{"description":"","name":"b"},{"description":"first","name":"a"}],)"
            R"("tag":{"access":"readWrite","identity":"remote","source":"prod"}})");
  EXPECT_EQ(common::json::to_string(to_json(ItemOut{tag, std::nullopt})),
            R"({"tag":{"access":"readWrite","identity":"remote","source":"prod","table":"Orders"}})");
  // Sorting reaches nested objects too: z, a becomes a, z, and inside a the members y, b become b,
  // y.
  EXPECT_EQ(common::json::to_string(to_json(ItemOut{tag, Value({{"z", 1}, {"a", {{"y", 2}, {"b", 3}}}})})),
            R"({"item":{"a":{"b":3,"y":2},"z":1},"tag":{"access":"readWrite","identity":"remote","source":"prod","table":"Orders"}})");
  EXPECT_EQ(common::json::to_string(to_json(WriteOut{tag, true, std::nullopt})),
            R"({"ok":true,"tag":{"access":"readWrite","identity":"remote","source":"prod","table":"Orders"}})");
  EXPECT_EQ(common::json::to_string(to_json(WriteOut{tag, true, Value({{"pk", "a"}})})),
            R"({"attributes":{"pk":"a"},"ok":true,"tag":{"access":"readWrite","identity":"remote","source":"prod","table":"Orders"}})");
  EXPECT_EQ(common::json::to_string(to_json(BatchWriteOut{tag, 26, 1})),
            R"({"processedCount":26,"tag":{"access":"readWrite","identity":"remote","source":"prod","table":"Orders"},"unprocessedCount":1})");
  // The purposes are given with gsi2 first and written with Gsi1 first, since 'G' (0x47) sorts
  // before 'g' (0x67).
  DescribeTableOut describe{tag, Value::object(), {{"gsi2", "by date"}, {"Gsi1", "by user"}}, ""};
  EXPECT_EQ(common::json::to_string(to_json(describe)),
            R"({"description":"","indexPurposes":{"Gsi1":"by user","gsi2":"by date"},"schema":{},)"
            R"("tag":{"access":"readWrite","identity":"remote","source":"prod","table":"Orders"}})");
  // Just the version is set here, so the name in the text is the record's own default.
  EXPECT_EQ(common::json::to_string(to_json(ServerInfoOutput{.version = "1.3.0"})),
            R"({"name":"Quorvane","version":"1.3.0"})");
}

// A description without a `Table` object gives {}. Once there is one, all five members are
// written: missing lists become empty arrays and a missing table or index name becomes null. Key
// types change from HASH and RANGE to Hash and Range, attribute types stay as they are, and
// counts, status and projections are dropped. Comparing the full text means that an extra member
// fails the case.
TEST(TableOutputToJson, Cases) {
  struct Case {
    const char* what;
    const char* describe;
    const char* compact;
  };
  const std::vector<Case> cases = {
      {"no table description", R"({})", R"({})"},
      {"table not an object", R"({"Table":null})", R"({})"},
      {"partition key only, no indexes",
       R"({"Table":{"TableName":"T","KeySchema":[{"AttributeName":"pk","KeyType":"HASH"}],)"
       R"("AttributeDefinitions":[{"AttributeName":"pk","AttributeType":"S"}],"ItemCount":3,"TableStatus":"ACTIVE"}})",
       R"({"attributeDefinitions":[{"attribute":"pk","type":"S"}],"globalSecondaryIndexes":[],)"
       R"("keySchema":[{"attribute":"pk","type":"Hash"}],"localSecondaryIndexes":[],"tableName":"T"})"},
      {"no name and no lists", R"({"Table":{"ItemCount":0}})",
       R"({"attributeDefinitions":[],"globalSecondaryIndexes":[],"keySchema":[],"localSecondaryIndexes":[],"tableName":null})"},
      {"indexes in the description's order, projections dropped",
       R"({"Table":{"TableName":"T","KeySchema":[{"AttributeName":"pk","KeyType":"HASH"},{"AttributeName":"sk","KeyType":"RANGE"}],)"
       R"("AttributeDefinitions":[{"AttributeName":"pk","AttributeType":"S"},{"AttributeName":"n","AttributeType":"N"},{"AttributeName":"b","AttributeType":"B"}],)"
       R"("GlobalSecondaryIndexes":[{"IndexName":"z","KeySchema":[{"AttributeName":"n","KeyType":"HASH"}],"Projection":{"ProjectionType":"ALL"}},)"
       R"({"KeySchema":[{"AttributeName":"b","KeyType":"HASH"}]}],)"
       R"("LocalSecondaryIndexes":[{"IndexName":"l","KeySchema":[{"AttributeName":"pk","KeyType":"HASH"},{"AttributeName":"n","KeyType":"RANGE"}]}]}})",
       R"({"attributeDefinitions":[{"attribute":"pk","type":"S"},{"attribute":"n","type":"N"},{"attribute":"b","type":"B"}],)"
       R"("globalSecondaryIndexes":[{"keySchema":[{"attribute":"n","type":"Hash"}],"name":"z"},{"keySchema":[{"attribute":"b","type":"Hash"}],"name":null}],)"
       R"("keySchema":[{"attribute":"pk","type":"Hash"},{"attribute":"sk","type":"Range"}],)"
       R"("localSecondaryIndexes":[{"keySchema":[{"attribute":"pk","type":"Hash"},{"attribute":"n","type":"Range"}],"name":"l"}],"tableName":"T"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(common::json::to_string(table_output_to_json(Value::parse(c.describe))), c.compact) << c.what;
  }
}

TEST(FreeFormSchemas, Texts) {
  // dump() shows `type` ahead of `additionalProperties`, which byte order would reverse: schemas
  // keep their members in the order written, unlike the result records above.
  EXPECT_EQ(any_object_schema().dump(), R"({"type":"object","additionalProperties":true})");
  EXPECT_EQ(any_object_array_schema().dump(),
            R"({"type":"array","items":{"type":"object","additionalProperties":true}})");
}

}  // namespace
}  // namespace quorvane::mcp::data
