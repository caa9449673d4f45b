/*
 * Pins the JSON behaviour of the definition records: exact output text, accepted input forms and
 * exact error messages. Most tests go through one of two paths, a value already parsed by
 * nlohmann::json or the raw text, and the differences between the two are checked in a test of
 * their own. Round trips compare both the records and their text, so a change in member order,
 * naming or the treatment of absent members shows up here.
 */
#include "engine/types/definitions.h"

#include <gtest/gtest.h>

namespace tessaloy::types {
namespace {

// Throws on malformed JSON, so it is only for well-formed input. A member repeated in one object
// is reduced to its last value before the record reader sees it.
nlohmann::json j(std::string_view text) { return nlohmann::json::parse(text); }

TEST(KeySchema, WritesStoredFormAndReadsItBack) {
  std::vector<KeySchemaElement> ks = {{"pk", KeyType::HASH}, {"sk", KeyType::RANGE}};
  const std::string text = key_schema_to_json(ks);
  EXPECT_EQ(text, R"([{"AttributeName":"pk","KeyType":"HASH"},{"AttributeName":"sk","KeyType":"RANGE"}])");
  // Both readers must rebuild the same list from the written text, order included.
  EXPECT_EQ(*key_schema_from_json_text(text), ks);
  EXPECT_EQ(*key_schema_from_json_value(j(text)), ks);
}

TEST(KeySchema, ReaderCases) {
  struct Case {
    std::string json;
    std::string error;  // empty: reads as {"a", RANGE}
  };
  // The first four cases show the accepted forms: snake_case names, an unknown member that is
  // skipped, an enumeration as a one-key map holding null, and a positional array. The expected
  // result uses RANGE because HASH is the default, so a reader that left key_type unset would be
  // caught.
  for (const Case& c : std::vector<Case>{
           {R"({"attribute_name":"a","key_type":"RANGE"})", ""},
           {R"({"AttributeName":"a","KeyType":"RANGE","Extra":{"x":[1,{"y":null}]}})", ""},
           {R"({"AttributeName":"a","KeyType":{"RANGE":null}})", ""},
           {R"(["a","RANGE"])", ""},
           {R"({"AttributeName":"a","attribute_name":"b","KeyType":"HASH"})", "duplicate field `AttributeName`"},
           {R"({"AttributeName":"a","KeyType":"hash"})", "unknown variant `hash`, expected `HASH` or `RANGE`"},
           {R"({"AttributeName":"a","KeyType":"Hash"})", "unknown variant `Hash`, expected `HASH` or `RANGE`"},
           {R"({"AttributeName":"a","KeyType":" HASH"})", "unknown variant ` HASH`, expected `HASH` or `RANGE`"},
           {R"({"AttributeName":"a","KeyType":5})", "invalid type: integer `5`, expected string or map"},
           {R"({"AttributeName":"a","KeyType":null})", "invalid type: null, expected string or map"},
           {R"({"AttributeName":"a","KeyType":{}})", "invalid value: map, expected map with a single key"},
           {R"({"AttributeName":"a","KeyType":{"HASH":1}})", "invalid type: integer `1`, expected unit variant"},
           {R"({"AttributeName":"a"})", "missing field `KeyType`"},
           {R"({"KeyType":"HASH"})", "missing field `AttributeName`"},
           // Members are taken in byte order of their names, so the name fault comes first.
           {R"({"KeyType":"bad","AttributeName":5})", "invalid type: integer `5`, expected a string"},
           {R"("pk")", "invalid type: string \"pk\", expected struct KeySchemaElement"},
           {R"(["a"])", "invalid length 1, expected struct KeySchemaElement with 2 elements"},
           {R"(["a","HASH","x"])", "invalid length 3, expected fewer elements in array"},
       }) {
    auto r = KeySchemaElement::from_json_value(j(c.json));
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.json << ": " << r.error();
      EXPECT_EQ(*r, (KeySchemaElement{"a", KeyType::RANGE})) << c.json;
      // Whatever form was read, the output is the same PascalCase object.
      EXPECT_EQ(r->to_json(), R"({"AttributeName":"a","KeyType":"RANGE"})");
    } else {
      // Stops the test if the read succeeded, because error() below needs a failed result.
      ASSERT_FALSE(r) << c.json;
      EXPECT_EQ(r.error(), c.error) << c.json;
    }
  }
  // The table accepts only RANGE, so the map form of HASH is checked separately.
  auto hash = KeySchemaElement::from_json_value(j(R"({"AttributeName":"a","KeyType":{"HASH":null}})"));
  EXPECT_EQ(hash->key_type, KeyType::HASH);
}

TEST(AttributeDefinitions, ReadAndWrite) {
  for (auto [t, type] : std::vector<std::pair<std::string, ScalarAttributeType>>{
           {"S", ScalarAttributeType::S}, {"N", ScalarAttributeType::N}, {"B", ScalarAttributeType::B}}) {
    // The raw string ends just after the opening quote of the type, so t and the closing quote and
    // brace are added to it.
    auto r = AttributeDefinition::from_json_value(j(R"({"AttributeName":"a","AttributeType":")" + t + "\"}"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->attribute_type, type);
  }
  // Three choices are listed with "one of", while the two of KeyType are joined by "or".
  EXPECT_EQ(AttributeDefinition::from_json_value(j(R"({"AttributeName":"a","AttributeType":"SS"})")).error(),
            "unknown variant `SS`, expected one of `S`, `N`, `B`");
  auto list = attribute_definitions_from_json_text(R"([{"attribute_name":"pk","attribute_type":"N"}])");
  ASSERT_TRUE(list);
  EXPECT_EQ(attribute_definitions_to_json(*list), R"([{"AttributeName":"pk","AttributeType":"N"}])");
  // A default nlohmann::json is null. The arrow opens the successful result, and has_value then
  // asks the optional inside it.
  EXPECT_FALSE(optional_attribute_definitions_from_json_value(nlohmann::json())->has_value());
  EXPECT_EQ(attribute_definitions_from_json_value(j("{}")).error(), "invalid type: map, expected a sequence");
}

// Reading from text and from a parsed value differ where the Part says they do.
TEST(KeySchema, TextReaderDifferences) {
  // A member repeated under the same name: an error from text, the last one from a value.
  const std::string repeated = R"({"AttributeName":"a","KeyType":"HASH","KeyType":"RANGE"})";
  // Column 48 is the closing quote of the second "KeyType", counting the added bracket as column
  // 1, so the duplicate is reported as soon as its name is read.
  EXPECT_EQ(key_schema_from_json_text("[" + repeated + "]").error(), "duplicate field `KeyType` at line 1 column 48");
  // The same text succeeds here because the parser kept only the last KeyType.
  EXPECT_EQ(KeySchemaElement::from_json_value(j(repeated))->key_type, KeyType::RANGE);
  // Both names of one member are a duplicate on both paths.
  EXPECT_EQ(key_schema_from_json_text(R"([{"AttributeName":"a","attribute_name":"b","KeyType":"HASH"}])").error(),
            "duplicate field `AttributeName` at line 1 column 38");
  // Document order decides which fault is reported from text.
  EXPECT_EQ(key_schema_from_json_text(R"([{"KeyType":"bad","AttributeName":5}])").error(),
            "unknown variant `bad`, expected `HASH` or `RANGE` at line 1 column 17");
  // An enumeration given as a number is a syntax error from text.
  EXPECT_EQ(key_schema_from_json_text(R"([{"AttributeName":"a","KeyType":5}])").error(),
            "expected value at line 1 column 33");
  // A positional array with too many elements.
  EXPECT_EQ(key_schema_from_json_text(R"([["a","HASH","x"]])").error(), "trailing characters at line 1 column 14");
  // A positional element with exactly two entries works from text as well, with the name first and
  // the key type second.
  EXPECT_EQ(*key_schema_from_json_text(R"([["a","RANGE"]])"), (std::vector<KeySchemaElement>{{"a", KeyType::RANGE}}));
}

TEST(Lists, TextForms) {
  EXPECT_TRUE(key_schema_from_json_text("[]")->empty());
  // White space before and after the list is accepted, line breaks and tabs included.
  EXPECT_TRUE(key_schema_from_json_text(" \r\n\t[] \n")->empty());
  // The list itself is valid in this check and the next; what follows it makes the read fail. The
  // last check fails because the text ends inside an element.
  EXPECT_FALSE(key_schema_from_json_text("[] x"));
  EXPECT_FALSE(key_schema_from_json_text("[],"));
  EXPECT_FALSE(key_schema_from_json_text("[{"));
}

TEST(Projection, OptionalMembers) {
  EXPECT_EQ(Projection::from_json_text("{}")->to_json(), "{}");
  auto p = Projection::from_json_value(j(R"({"ProjectionType":null})"));
  ASSERT_TRUE(p);
  // An explicit null leaves the member absent, and the next check shows that it is then omitted
  // and not written as null.
  EXPECT_FALSE(p->projection_type.has_value());
  EXPECT_EQ(p->to_json(), "{}");
  // A present but empty list has to stay visible in the output, unlike an absent one.
  EXPECT_EQ((Projection{std::nullopt, std::vector<std::string>{}}.to_json()), R"({"NonKeyAttributes":[]})");
  EXPECT_EQ((Projection{ProjectionType::KEYS_ONLY, std::nullopt}.to_json()), R"({"ProjectionType":"KEYS_ONLY"})");
  // Names go in as snake_case and come out as PascalCase, in declaration order.
  EXPECT_EQ(Projection::from_json_value(j(R"({"projection_type":"INCLUDE","non_key_attributes":["a"]})"))->to_json(),
            R"({"ProjectionType":"INCLUDE","NonKeyAttributes":["a"]})");
}

TEST(SecondaryIndexes, GlobalForms) {
  // Compact and in declaration order, so the written index can be compared with it character by
  // character.
  const std::string text =
      R"({"IndexName":"status","KeySchema":[{"AttributeName":"status","KeyType":"HASH"}],)"
      R"("Projection":{"ProjectionType":"INCLUDE","NonKeyAttributes":["title"]}})";
  auto gsi = GlobalSecondaryIndex::from_json_value(j(text));
  ASSERT_TRUE(gsi);
  EXPECT_FALSE(gsi->provisioned_throughput.has_value());
  EXPECT_EQ(gsi->to_json(), text);
  // A list of one is the record's own text inside brackets, which shows that both writers agree.
  EXPECT_EQ(global_secondary_indexes_to_json({*gsi}), "[" + text + "]");
  EXPECT_EQ(*global_secondary_indexes_from_json_text("[" + text + "]"), std::vector<GlobalSecondaryIndex>{*gsi});

  // An empty key schema and an empty projection are accepted, which keeps this case about the
  // throughput alone.
  auto with_pt = GlobalSecondaryIndex::from_json_value(
      j(R"({"IndexName":"g","KeySchema":[],"Projection":{},"ProvisionedThroughput":{"ReadCapacityUnits":5}})"));
  ASSERT_TRUE(with_pt);
  // Absent members differ by level: an index without throughput omits it, but a throughput that is
  // present writes its missing WriteCapacityUnits as null.
  EXPECT_EQ(with_pt->to_json(),
            R"({"IndexName":"g","KeySchema":[],"Projection":{},)"
            R"("ProvisionedThroughput":{"ReadCapacityUnits":5,"WriteCapacityUnits":null}})");
  // Null counts as no throughput at all, not as one with unset capacities.
  EXPECT_FALSE(GlobalSecondaryIndex::from_json_value(
                   j(R"({"IndexName":"g","KeySchema":[],"Projection":{},"ProvisionedThroughput":null})"))
                   ->provisioned_throughput);

  EXPECT_EQ(GlobalSecondaryIndex::from_json_value(j(R"({"IndexName":"g","KeySchema":[]})")).error(),
            "missing field `Projection`");
  // IndexName and KeySchema are both missing, and the one declared first is reported.
  EXPECT_EQ(GlobalSecondaryIndex::from_json_value(j(R"({"Projection":{}})")).error(), "missing field `IndexName`");
  // Key schemas of any length are only a shape here.
  auto three = GlobalSecondaryIndex::from_json_value(j(
      R"({"IndexName":"g","KeySchema":[["a","HASH"],["b","RANGE"],["c","RANGE"]],"Projection":{"ProjectionType":"ALL"}})"));
  ASSERT_TRUE(three);
  // The elements are positional arrays nested in an object, so this also shows that the two forms
  // can be mixed.
  EXPECT_EQ(three->key_schema.size(), 3u);
}

// The text goes through the list reader and back, with two key elements whose order must survive.
TEST(SecondaryIndexes, LocalForms) {
  const std::string text =
      R"([{"IndexName":"by_date","KeySchema":[{"AttributeName":"pk","KeyType":"HASH"},)"
      R"({"AttributeName":"d","KeyType":"RANGE"}],"Projection":{"ProjectionType":"KEYS_ONLY"}}])";
  auto lsis = local_secondary_indexes_from_json_text(text);
  ASSERT_TRUE(lsis);
  // An exact match also shows that the unset NonKeyAttributes is not written.
  EXPECT_EQ(local_secondary_indexes_to_json(*lsis), text);
  // KeySchema may be empty, but the projection has to be there, as for a global index.
  EXPECT_EQ(LocalSecondaryIndex::from_json_value(j(R"({"IndexName":"x","KeySchema":[]})")).error(),
            "missing field `Projection`");
}

}  // namespace
}  // namespace tessaloy::types
