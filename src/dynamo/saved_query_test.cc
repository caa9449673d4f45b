/*
 * Checks saved queries from stored JSON to finished key condition: reading and writing the record,
 * filling templates, parsing operators, typing key values, finding keys in a table description and
 * resolving the query. Most tests are tables of inputs with one expected string, where failures
 * are turned into "error: ..." text so that good and bad cases share a table. The resolution tests
 * build a description and a query with small helpers and run them through
 * `index_keys_from_describe` and then `resolve_saved_query`, the same order a caller needs.
 */
#include "src/dynamo/saved_query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane::dynamo::saved_query {
namespace {

using common::json::from_str;
using common::json::from_value;
using common::json::to_string;

// Folds both outcomes into one string, so a case pins either the exact written form, member order
// included, or the exact error text.
std::string read_outcome(const std::string& text) {
  auto r = from_value<SavedQuery>(Value::parse(text));
  return r ? to_string(*r) : "error: " + r.error().to_string();
}

TEST(SavedQueryRecord, DefaultsTypesAndWrittenForm) {
  struct Case {
    const char* input;
    const char* expected;  // the record written back, or "error: " and the reader's text
  };
  // The first two cases separate absent from empty: an absent operator or limit takes its default
  // (begins_with, 100), while a given "" or 0 is kept. Empty description and params are left out
  // when written. The third shows params read from arrays or objects and unknown members kept at
  // the end. The limit cases sit on the unsigned 32-bit edge: 4294967295 reads, 4294967296 does
  // not, and 100.0 is refused as floating point although it is whole.
  const Case cases[] = {
      {R"({"id":"q1","name":"N"})",
       R"({"id":"q1","name":"N","indexName":null,"partitionKeyValue":"","sortKeyValue":"","sortKeyValue2":"",)"
       R"("sortKeyOperator":"begins_with","queryLimit":100,"updatedAt":""})"},
      {R"({"id":"q1","name":"N","indexName":null,"sortKeyOperator":"","queryLimit":0,"description":"","params":[]})",
       R"({"id":"q1","name":"N","indexName":null,"partitionKeyValue":"","sortKeyValue":"","sortKeyValue2":"",)"
       R"("sortKeyOperator":"","queryLimit":0,"updatedAt":""})"},
      {R"({"id":"q","name":"n","indexName":"gsi","queryLimit":4294967295,"description":"d",)"
       R"("params":[["a"],["b","B"],{"name":"c","x":1}],"uiFlag":{"pinned":true},"aaa":[1]})",
       R"({"id":"q","name":"n","indexName":"gsi","partitionKeyValue":"","sortKeyValue":"","sortKeyValue2":"",)"
       R"("sortKeyOperator":"begins_with","queryLimit":4294967295,"updatedAt":"","description":"d",)"
       R"("params":[{"name":"a","description":""},{"name":"b","description":"B"},{"name":"c","description":""}],)"
       R"("aaa":[1],"uiFlag":{"pinned":true}})"},
      {R"({"name":"n"})", "error: missing field `id`"},
      {R"({"id":"q"})", "error: missing field `name`"},
      {R"({"id":"q","name":"n","queryLimit":-1})", "error: invalid value: integer `-1`, expected u32"},
      {R"({"id":"q","name":"n","queryLimit":2.5})", "error: invalid type: floating point `2.5`, expected u32"},
      {R"({"id":"q","name":"n","queryLimit":100.0})", "error: invalid type: floating point `100.0`, expected u32"},
      {R"({"id":"q","name":"n","queryLimit":4294967296})",
       "error: invalid value: integer `4294967296`, expected u32"},
      {R"({"id":"q","name":"n","description":null})", "error: invalid type: null, expected a string"},
      {R"({"id":"q","name":"n","partitionKeyValue":5})", "error: invalid type: integer `5`, expected a string"},
      {R"({"id":"q","name":"n","params":{}})", "error: invalid type: map, expected a sequence"},
      {R"({"id":"q","name":"n","params":[["a","b","c"]]})",
       "error: invalid length 3, expected fewer elements in array"},
      {R"({"id":"q","name":"n","params":[[]]})",
       "error: invalid length 0, expected struct SavedQueryParam with 2 elements"},
      {R"(["q","n"])", "error: invalid type: sequence, expected struct SavedQuery"},
      {R"("q")", "error: invalid type: string \"q\", expected struct SavedQuery"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_outcome(c.input), c.expected) << c.input;
}

TEST(SavedQueryRecord, ExtraMembersSurviveRepeatedPassesAndTextReadingAgrees) {
  const std::string text = R"({"id":"q","name":"n","zFlag":true,"params":[{"name":"p"}],"meta":{"v":[1,2.5,"x"]}})";
  auto first = from_str<SavedQuery>(text);
  ASSERT_TRUE(first.ok()) << first.error().to_string();
  auto tree = from_value<SavedQuery>(Value::parse(text));
  ASSERT_TRUE(tree.ok());
  // The text reader and the reader over a parsed tree must give equal records, unknown members
  // included.
  EXPECT_EQ(*first, *tree);
  SavedQuery q = *first;
  // Three write-and-read passes would show up a loss or change that builds on itself, such as an
  // unknown member being nested deeper each time.
  for (int i = 0; i < 3; ++i) {
    auto again = from_str<SavedQuery>(to_string(q));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, q);
    q = *again;
  }
  EXPECT_EQ(q.extra.at("meta"), Value::parse(R"({"v":[1,2.5,"x"]})"));
  // Column 25 is the closing quote of the second "id", so the error is raised at the repeated
  // name, before its value is read.
  EXPECT_EQ(from_str<SavedQuery>(R"({"id":"q","name":"n","id":"r"})").error().to_string(),
            "duplicate field `id` at line 1 column 25");
}

TEST(SavedQueryTemplates, SplitFillAndList) {
  struct Case {
    const char* tmpl;
    ParamValues values;
    const char* rendered;  // or "error: ..."
    std::vector<std::string> params;
  };
  const ParamValues none;
  // The cases fix the template grammar. A malformed blank such as "${}", "${a b}" or an unclosed
  // "${a" is plain text. "$${" escapes to "${", but "$$a" stays as it is, so the doubled dollar
  // counts just before a brace. A repeated name is listed once. The first missing name in template
  // order is reported, names are case-sensitive, and a filled value is not expanded again: " ${y}
  // " comes out untouched.
  const Case cases[] = {
      {"${a}-${b}", {{"a", "x"}, {"b", ""}}, "x-", {"a", "b"}},
      {"${a}-${b}", {{"a", "x"}}, "error: missing parameter 'b'", {"a", "b"}},
      {"${b}${a}", none, "error: missing parameter 'b'", {"b", "a"}},
      {"${}", none, "${}", {}},
      {"${a b}", none, "${a b}", {}},
      {"${a", none, "${a", {}},
      {"${\xc3\xa9}", none, "${\xc3\xa9}", {}},
      {"$ {a}", none, "$ {a}", {}},
      {"$${a}", none, "${a}", {}},
      {"$${", none, "${", {}},
      {"$$a", none, "$$a", {}},
      {"$", none, "$", {}},
      {"a$${b}${c}", {{"c", "C"}}, "a${b}C", {"c"}},
      {"${a}${a}", {{"a", "1"}}, "11", {"a"}},
      {"${user.id}/${order-no_2}", {{"user.id", "u"}, {"order-no_2", "o"}}, "u/o", {"user.id", "order-no_2"}},
      {"plain text", none, "plain text", {}},
      {"", none, "", {}},
      {"${A}", {{"a", "lower"}}, "error: missing parameter 'A'", {"A"}},
      {"${x}", {{"x", " ${y} "}}, " ${y} ", {"x"}},
  };
  for (const auto& c : cases) {
    auto r = render_template(c.tmpl, c.values);
    // A missing parameter stops rendering, yet `template_params` must still list the names, so
    // both are checked for every case.
    EXPECT_EQ(r ? *r : "error: " + r.error(), c.rendered) << c.tmpl;
    EXPECT_EQ(template_params(c.tmpl), c.params) << c.tmpl;
  }
  // Literals and parameters alternate with a literal at both ends, empty if need be: "a${b}"
  // splits into "a", b and "".
  EXPECT_EQ(segments("a${b}"), (std::vector<Segment>{{Segment::Kind::Literal, "a"}, {Segment::Kind::Param, "b"},
                                                     {Segment::Kind::Literal, ""}}));
  EXPECT_EQ(segments("${b}").front(), (Segment{Segment::Kind::Literal, ""}));
}

TEST(SavedQueryOperator, ExactTextsOnly) {
  // The order matters: the loop casts the position to `Kind`, so these texts must stand in the
  // enum's order.
  const char* texts[] = {"=", "<", "<=", ">", ">=", "begins_with", "between"};
  for (int i = 0; i < 7; ++i) {
    auto op = SortKeyOperator::parse(texts[i]);
    ASSERT_TRUE(op.ok()) << texts[i];
    EXPECT_EQ(op->kind, static_cast<SortKeyOperator::Kind>(i));
    EXPECT_EQ(op->text(), texts[i]);
  }
  // No trimming, case folding or synonyms: the text must match exactly, and the error quotes it as
  // given.
  for (const char* bad : {"BETWEEN", "", " =", "==", "Begins_with", "<>"}) {
    EXPECT_EQ(SortKeyOperator::parse(bad).error(), std::string("unknown sort key operator '") + bad + "'");
  }
}

TEST(SavedQueryTypedKey, NumbersStringsAndBinary) {
  const KeyAttribute n{"sk", KeyKind::Number};
  struct Case {
    const char* text;
    const char* expected;  // the JSON written, or "error: ..."
  };
  // Plain digits with an optional minus become 64-bit integers, from -9223372036854775808 up to
  // 18446744073709551615; one step beyond either end is refused. Other accepted spellings become
  // doubles, so "+5" is written 5.0. Fifteen digits pass (1234567890.12345) and sixteen fail,
  // trailing zeros counted (1.000000000000000) but leading ones not. An exponent too large for a
  // double is refused, as 123456789012345e300 would be about 1.2e314, while 1e-400 goes to 0.0.
  const Case cases[] = {
      {"007", "7"},
      {"-0", "0"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"9223372036854775808", "9223372036854775808"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "error: sort key 'sk': 18446744073709551616 is too large to send without losing precision"},
      {"-9223372036854775809", "error: sort key 'sk': -9223372036854775809 is too large to send without losing precision"},
      {"+5", "5.0"},
      {"5.", "5.0"},
      {".5", "0.5"},
      {"-.5", "-0.5"},
      {"1e3", "1000.0"},
      {"1E+2", "100.0"},
      {"9.5", "9.5"},
      {"1e-400", "0.0"},
      {"1e400", "error: sort key 'sk' is a number; '1e400' is not a number"},
      {"NaN", "error: sort key 'sk' is a number; 'NaN' is not a number"},
      {"inf", "error: sort key 'sk' is a number; 'inf' is not a number"},
      {"-Infinity", "error: sort key 'sk' is a number; '-Infinity' is not a number"},
      {"", "error: sort key 'sk' is a number; '' is not a number"},
      {" 5", "error: sort key 'sk' is a number; ' 5' is not a number"},
      {"5 ", "error: sort key 'sk' is a number; '5 ' is not a number"},
      {"0x10", "error: sort key 'sk' is a number; '0x10' is not a number"},
      {"1_000", "error: sort key 'sk' is a number; '1_000' is not a number"},
      {"+", "error: sort key 'sk' is a number; '+' is not a number"},
      {"+-5", "error: sort key 'sk' is a number; '+-5' is not a number"},
      {"+inf", "error: sort key 'sk' is a number; '+inf' is not a number"},
      {"--5", "error: sort key 'sk' is a number; '--5' is not a number"},
      {"1e", "error: sort key 'sk' is a number; '1e' is not a number"},
      {".", "error: sort key 'sk' is a number; '.' is not a number"},
      {"1234567890.12345", "1234567890.12345"},
      {"1234567890.123456",
       "error: sort key 'sk': 1234567890.123456 has more digits than can be sent without losing precision"},
      {"1.000000000000000",
       "error: sort key 'sk': 1.000000000000000 has more digits than can be sent without losing precision"},
      {"0.0000000000000000001", "1e-19"},
      {"123456789012345e290", "1.23456789012345e304"},
      {"123456789012345e300", "error: sort key 'sk' is a number; '123456789012345e300' is not a number"},
      {"0.0", "0.0"},
  };
  for (const auto& c : cases) {
    auto r = typed_key_value(c.text, n, "sort key");
    EXPECT_EQ(r ? common::json::to_string(*r) : "error: " + r.error(), c.expected) << c.text;
  }
  // The written text alone doesn't show which number kind is held, so the three kinds are checked
  // directly.
  EXPECT_TRUE(typed_key_value("18446744073709551615", n, "x")->is_number_unsigned());
  EXPECT_TRUE(typed_key_value("-5", n, "x")->is_number_integer());
  EXPECT_TRUE(typed_key_value("+5", n, "x")->is_number_float());
  // The label and the attribute name in the message come from the arguments, so the same failure
  // reads differently for a partition key.
  EXPECT_EQ(typed_key_value("18446744073709551616", {"pk", KeyKind::Number}, "partition key").error(),
            "partition key 'pk': 18446744073709551616 is too large to send without losing precision");
  // String keys pass through unchanged: the spaces around the text are part of the key.
  EXPECT_EQ(*typed_key_value(" a b ", {"pk", KeyKind::String}, "partition key"), Value(" a b "));
  EXPECT_EQ(typed_key_value("x", {"bin", KeyKind::Binary}, "partition key").error(),
            "partition key 'bin' is binary; binary keys aren't supported by saved queries");
}

// ---- resolution ----

Value describe_of(const std::string& sort_type, const std::string& extra = "") {
  // Both arrays are left open here so the sort key can be appended; the closing brackets are added
  // in the final concatenation. An empty `sort_type` gives a table without a sort key.
  std::string defs = R"([{"AttributeName":"pk","AttributeType":"S"})";
  std::string keys = R"([{"AttributeName":"pk","KeyType":"HASH"})";
  if (!sort_type.empty()) {
    defs += R"(,{"AttributeName":"sk","AttributeType":")" + sort_type + R"("})";
    keys += R"(,{"AttributeName":"sk","KeyType":"RANGE"})";
  }
  // `extra` lands inside the Table object straight after the key schema, so a non-empty one must
  // start with a comma.
  return Value::parse(R"({"Table":{"TableName":"T","AttributeDefinitions":)" + defs + "]," + R"("KeySchema":)" +
                      keys + "]" + extra + "}}");
}

SavedQuery query_of(std::string pk, std::string op = "begins_with", std::string sk = "", std::string sk2 = "") {
  SavedQuery q;
  q.id = "q";
  q.name = "n";
  q.partition_key_value = std::move(pk);
  q.sort_key_operator = std::move(op);
  q.sort_key_value = std::move(sk);
  q.sort_key_value2 = std::move(sk2);
  return q;
}

// "expression | names | values", or "error: ...".
std::string resolved(const SavedQuery& q, const std::string& sort_type, const ParamValues& values) {
  // Resolves against the table's own keys. The "keys: " prefix keeps a broken description from
  // passing for an expected "error: " of the resolution itself.
  auto keys = index_keys_from_describe(describe_of(sort_type), std::nullopt);
  if (!keys) return "keys: " + keys.error();
  auto r = resolve_saved_query(q, *keys, values);
  if (!r) return "error: " + r.error();
  // Names are written in sorted order, which is why ":skEnd" precedes ":skStart" in the expected
  // texts.
  return r->key_condition_expression + " | " + to_string(r->expression_attribute_names) + " | " +
         to_string(r->expression_attribute_values);
}

TEST(SavedQueryResolve, ExpressionsNamesAndValues) {
  struct Case {
    SavedQuery query;
    const char* sort_type;
    ParamValues values;
    const char* expected;
  };
  // The first case has "${missing}" as its sort value on a table without a sort key and still
  // succeeds, while the last one has it on a table with one and fails. For between, 9.5 to 10
  // passes as numbers and "Z" to "a" passes as bytes. "2024-${m}" with a blank m gives "2024-",
  // which is after "2023-12", so the message names m; "${x}b" against "${x}a${x}" names x once for
  // each template.
  const Case cases[] = {
      {query_of("USER#${id}", "=", "${missing}"), "", {{"id", "42"}},
       R"(#pk = :pk | {"#pk":"pk"} | {":pk":"USER#42"})"},
      {query_of("USER#${id}", "BETWEEN"), "", {{"id", "42"}}, "error: unknown sort key operator 'BETWEEN'"},
      {query_of("USER#${id}", ""), "", {{"id", "42"}}, "error: unknown sort key operator ''"},
      // Only an empty filled text is empty: a literal "#" between empty blanks is a key.
      {query_of("${tenant}#${id}"), "S", {{"tenant", ""}, {"id", ""}}, R"(#pk = :pk | {"#pk":"pk"} | {":pk":"#"})"},
      {query_of("${tenant}#${id}"), "S", {{"id", ""}}, "error: missing parameter 'tenant'"},
      {query_of("${tenant}${id}"), "S", {{"tenant", ""}, {"id", ""}},
       "error: partition key is empty (fill in: tenant, id)"},
      {query_of(""), "S", {}, "error: partition key is empty (fill in: )"},
      {query_of("u", "between", "10", "9"), "N", {}, "error: between's start is after its end (10 > 9)"},
      {query_of("u", "between", "9.5", "10"), "N", {},
       R"(#pk = :pk AND #sk BETWEEN :skStart AND :skEnd | {"#pk":"pk","#sk":"sk"} | {":pk":"u",":skEnd":10,":skStart":9.5})"},
      {query_of("u", "between", "7", "7"), "N", {},
       R"(#pk = :pk AND #sk BETWEEN :skStart AND :skEnd | {"#pk":"pk","#sk":"sk"} | {":pk":"u",":skEnd":7,":skStart":7})"},
      {query_of("u", "between", "2024-${m}", "2023-12"), "S", {{"m", ""}},
       "error: between's start is after its end (2024- > 2023-12). Fill in: m"},
      {query_of("u", "between", "Z", "a"), "S", {},
       R"(#pk = :pk AND #sk BETWEEN :skStart AND :skEnd | {"#pk":"pk","#sk":"sk"} | {":pk":"u",":skEnd":"a",":skStart":"Z"})"},
      {query_of("u", "between", "ab", "a"), "S", {}, "error: between's start is after its end (ab > a)"},
      {query_of("u", "between", "${from}", "5"), "N", {{"from", ""}}, "error: between needs both a start and an end value"},
      {query_of("u", "between", "${from}", "${to}"), "N", {{"from", ""}, {"to", ""}}, R"(#pk = :pk | {"#pk":"pk"} | {":pk":"u"})"},
      {query_of("u", "between", "${x}b", "${x}a${x}"), "S", {{"x", ""}},
       "error: between's start is after its end (b > a). Fill in: x, x"},
      {query_of("u", "between", "1", "x"), "N", {}, "error: sort key 'sk' is a number; 'x' is not a number"},
      {query_of("u", "between", "y", "x"), "N", {}, "error: sort key 'sk' is a number; 'y' is not a number"},
      {query_of("u", "begins_with", ""), "N", {}, R"(#pk = :pk | {"#pk":"pk"} | {":pk":"u"})"},
      {query_of("u", "begins_with", "1"), "N", {}, "error: begins_with can't be used on number sort key 'sk'"},
      {query_of("u", "begins_with", "ORD"), "S", {},
       R"(#pk = :pk AND begins_with(#sk, :sk) | {"#pk":"pk","#sk":"sk"} | {":pk":"u",":sk":"ORD"})"},
      {query_of("u", "<=", "ORDER#"), "S", {},
       R"(#pk = :pk AND #sk <= :sk | {"#pk":"pk","#sk":"sk"} | {":pk":"u",":sk":"ORDER#"})"},
      {query_of("u", ">", "5", "ignored ${nothing}"), "N", {},
       R"(#pk = :pk AND #sk > :sk | {"#pk":"pk","#sk":"sk"} | {":pk":"u",":sk":5})"},
      {query_of("u", "=", "${missing}"), "S", {}, "error: missing parameter 'missing'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolved(c.query, c.sort_type, c.values), c.expected) << c.query.partition_key_value << " "
                                                                     << c.query.sort_key_operator;
  }
  // A number partition key: the typed value's message under the partition label.
  auto keys = index_keys_from_describe(
      Value::parse(R"({"Table":{"AttributeDefinitions":[{"AttributeName":"pk","AttributeType":"N"}],)"
                   R"("KeySchema":[{"AttributeName":"pk","KeyType":"HASH"}]}})"),
      std::nullopt);
  ASSERT_TRUE(keys.ok());
  // The value 18446744073709551616 is one past the largest unsigned 64-bit integer, and the
  // message must carry the partition label.
  EXPECT_EQ(resolve_saved_query(query_of("18446744073709551616"), *keys, {}).error(),
            "partition key 'pk': 18446744073709551616 is too large to send without losing precision");
  auto r = resolve_saved_query(query_of("5"), *keys, {});
  ASSERT_TRUE(r.ok());
  // The query named no index, so the result must not name one either.
  EXPECT_FALSE(r->index_name);
}

TEST(SavedQueryResolve, KeysFromTheDescription) {
  // The name "both" is in the global and the local list with different keys, which makes the
  // choice visible. "nokeys" has no key schema, and "lsi" has a binary sort key.
  const std::string indexes =
      R"(,"GlobalSecondaryIndexes":[{"IndexName":"both","KeySchema":[{"AttributeName":"g","KeyType":"HASH"}]},)"
      R"({"IndexName":"nokeys"}],)"
      R"("LocalSecondaryIndexes":[{"IndexName":"both","KeySchema":[{"AttributeName":"pk","KeyType":"HASH"},)"
      R"({"AttributeName":"l","KeyType":"RANGE"}]},{"IndexName":"lsi","KeySchema":[{"AttributeName":"pk","KeyType":"HASH"},)"
      R"({"AttributeName":"bin","KeyType":"RANGE"}]}])";
  Value d = describe_of("N", indexes);
  // Index keys take their types from the table's definitions, so "g" and "bin" have to be added
  // there. "l" is left undefined: picking the local "both" would end in an error instead of "g:0".
  d["Table"]["AttributeDefinitions"].push_back({{"AttributeName", "g"}, {"AttributeType", "S"}});
  d["Table"]["AttributeDefinitions"].push_back({{"AttributeName", "bin"}, {"AttributeType", "B"}});
  // Prints each key as name and enum number, where 0 is string, 1 number and 2 binary, so the
  // expected texts depend on the order of `KeyKind`.
  auto outcome = [](const Value& v, std::optional<std::string> index) {
    auto k = index_keys_from_describe(v, index);
    if (!k) return "error: " + k.error();
    std::string s = k->partition_key.name + ":" + std::to_string(static_cast<int>(k->partition_key.kind));
    if (k->sort_key) s += " " + k->sort_key->name + ":" + std::to_string(static_cast<int>(k->sort_key->kind));
    return s;
  };
  EXPECT_EQ(outcome(d, std::nullopt), "pk:0 sk:1");
  EXPECT_EQ(outcome(d, "both"), "g:0");  // the global index wins over the local one
  EXPECT_EQ(outcome(d, "lsi"), "pk:0 bin:2");
  EXPECT_EQ(outcome(d, "nokeys"), "error: table 'T' has no partition key");
  EXPECT_EQ(outcome(d, ""), "error: index '' not found on table 'T'");
  // Index names are compared exactly, case included.
  EXPECT_EQ(outcome(d, "Both"), "error: index 'Both' not found on table 'T'");
  EXPECT_EQ(outcome(Value::parse("{}"), std::nullopt), "error: DescribeTable returned no table description");
  // The type "X" is unknown, but "pk" is a string and passes first, so the error names "sk".
  // Without a table name the messages fall back to the word "table".
  Value unnamed = describe_of("X");
  unnamed["Table"].erase("TableName");
  EXPECT_EQ(outcome(unnamed, std::nullopt), "error: key attribute 'sk' has no known type on table 'table'");
  EXPECT_EQ(outcome(unnamed, "gone"), "error: index 'gone' not found on table 'table'");
  Value no_defs = describe_of("S");
  no_defs["Table"].erase("AttributeDefinitions");
  // The partition key is typed before the sort key, so with no definitions at all the error names
  // "pk".
  EXPECT_EQ(outcome(no_defs, std::nullopt), "error: key attribute 'pk' has no known type on table 'T'");
  Value no_schema = describe_of("S");
  no_schema["Table"].erase("KeySchema");
  EXPECT_EQ(outcome(no_schema, std::nullopt), "error: table 'T' has no partition key");

  // A binary key passes here and fails when a value is typed for it.
  auto lsi = index_keys_from_describe(d, std::string("lsi"));
  ASSERT_TRUE(lsi.ok());
  SavedQuery q = query_of("u", "=", "x");
  q.index_name = "lsi";
  EXPECT_EQ(resolve_saved_query(q, *lsi, {}).error(),
            "sort key 'bin' is binary; binary keys aren't supported by saved queries");
  // With a blank sort value the resolution returns before the binary key needs a typed value, so
  // the query succeeds.
  q.sort_key_value = "";
  auto r = resolve_saved_query(q, *lsi, {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->index_name, std::optional<std::string>("lsi"));
}

TEST(SavedQueryResolve, RangeOrder) {
  auto inv = [](const char* a, const char* b) { return range_is_inverted(Value::parse(a), Value::parse(b)); };
  EXPECT_TRUE(inv(R"("ab")", R"("a")"));
  EXPECT_FALSE(inv(R"("a")", R"("ab")"));
  EXPECT_FALSE(inv(R"("Z")", R"("a")"));
  // The two-byte UTF-8 form of this letter starts with 0xC3, above "z" at 0x7A; with signed chars
  // it would be negative and sort first.
  EXPECT_TRUE(inv(R"("\u00e9")", R"("z")"));  // bytes, not signed chars
  EXPECT_FALSE(inv(R"("x")", R"("x")"));
  EXPECT_TRUE(inv("10", "9.5"));
  EXPECT_FALSE(inv("9.5", "10"));
  // An unsigned value against a negative one: compared as raw 64-bit patterns, -1 would equal the
  // largest unsigned number.
  EXPECT_TRUE(inv("18446744073709551615", "-1"));
  EXPECT_FALSE(inv("5", "5.0"));
  // Values of different kinds, or of a kind without an order here, count as not inverted.
  EXPECT_FALSE(inv(R"("5")", "1"));
  EXPECT_FALSE(inv("null", "null"));
}

}  // namespace
}  // namespace quorvane::dynamo::saved_query
