// Reading the assistant tools' argument records from a tool call: the protocol error and
// the reader's whole texts, member by member, and what a successful read holds.
#include "src/mcp/args.h"

#include <gtest/gtest.h>

#include <functional>

namespace quorvane::mcp::data {
namespace {

// The error message of reading `T` from `arguments` (nullptr: the call carries none), or ""
// when the record reads.
template <class T>
std::string read_error(const char* arguments) {
  // A null pointer leaves the optional empty, while the text "null" fills it with a JSON null; the
  // reader handles these on separate paths.
  ToolCallContext call;
  if (arguments != nullptr) call.arguments = Value::parse(arguments);
  auto r = T::from_tool_call(call);
  // Checked before looking at the result, because the reader must empty the call whether the read
  // succeeds or fails.
  EXPECT_FALSE(call.arguments.has_value()) << "the arguments are taken out of the call";
  // An empty string can stand for success because each failure text begins with the "failed to
  // deserialize parameters" prefix.
  if (r) return "";
  // The code is written as a number, so a change to kInvalidParams shows up here.
  EXPECT_EQ(r.error().code, -32602);
  return r.error().message;
}

// Reads arguments that are expected to be accepted. The pointer must not be null here, unlike in
// read_error, since it goes straight to the parser.
template <class T>
T read_ok(const char* arguments) {
  ToolCallContext call{Value::parse(arguments)};
  auto r = T::from_tool_call(call);
  // The streamed part runs only when the expectation fails, so error() is not asked of a
  // successful result.
  EXPECT_TRUE(r) << arguments << ": " << r.error().message;
  // EXPECT_TRUE does not stop the test, so a failed read hands back a default record instead of a
  // value that is not there.
  return r ? std::move(r).value() : T{};
}

using Reader = std::function<std::string(const char*)>;

// Having no arguments, an empty object and a JSON null all read as an empty object. Each record
// declares source first, so that is the one named, even where table and operations are missing as
// well, as in BatchWriteArgs.
TEST(ToolArguments, WithoutArgumentsEveryRecordMissesItsSource) {
  // The list is kept by hand: a new argument record is covered only once it has a row here.
  const std::vector<std::pair<const char*, Reader>> records = {
      {"SourceOnlyArg", read_error<SourceOnlyArg>},   {"SourceArg", read_error<SourceArg>},
      {"TableArg", read_error<TableArg>},             {"QueryArgs", read_error<QueryArgs>},
      {"ScanArgs", read_error<ScanArgs>},             {"GetItemArgs", read_error<GetItemArgs>},
      {"BatchGetArgs", read_error<BatchGetArgs>},     {"RunSavedQueryArgs", read_error<RunSavedQueryArgs>},
      {"PutItemArgs", read_error<PutItemArgs>},       {"UpdateItemArgs", read_error<UpdateItemArgs>},
      {"DeleteItemArgs", read_error<DeleteItemArgs>}, {"BatchWriteArgs", read_error<BatchWriteArgs>},
  };
  for (const auto& [name, read] : records) {
    EXPECT_EQ(read(nullptr), "failed to deserialize parameters: missing field `source`") << name;
    EXPECT_EQ(read("{}"), "failed to deserialize parameters: missing field `source`") << name;
    // Here the optional does hold a value, so this exercises the reader's is_null replacement and
    // not its default for a call without arguments.
    EXPECT_EQ(read("null"), "failed to deserialize parameters: missing field `source`") << name;
  }
}

// Pins the reader's complete texts, so a change of wording in the record reader fails here too.
// Order matters where several members are wrong: in {"table":5,"source":7} the error names 7,
// because source sorts before table although table was sent first. With {"table":5} alone, the
// wrong kind is reported and not the missing source, since missing members are looked for only
// after those present have been read.
TEST(ToolArguments, ReaderTexts) {
  // Each row picks its record type through the reader it holds, which lets one loop cover
  // different records.
  struct Case {
    const char* what;
    Reader read;
    const char* arguments;
    const char* error;  // after "failed to deserialize parameters: "; "" reads
  };
  // The count rows separate two failures. The integer -1 has the right kind but is out of range,
  // so it is an invalid value; 10.0 and 1e3 are floating point, so they are an invalid type even
  // though they are whole, and 1e3 is printed as 1000.0. The largest accepted count,
  // 18446744073709551615, is 2 to the 64th minus 1. For operations in array form, too few elements
  // report the length found and the 2 expected, while a third element gets a different text.
  const std::vector<Case> cases = {
      // Names are exact; other members are skipped whatever their values.
      {"tableName is not table", read_error<TableArg>, R"({"source":"s","tableName":"t"})", "missing field `table`"},
      {"Source is not source", read_error<TableArg>, R"({"Source":"s","table":"t"})", "missing field `source`"},
      {"unknown members", read_error<TableArg>, R"({"aaa":null,"source":"s","table":"t","zzz":[1,{"x":2}]})", ""},
      // The first member in byte order decides; missing ones only after every present one.
      {"two wrong members", read_error<TableArg>, R"({"table":5,"source":7})", "invalid type: integer `7`, expected a string"},
      {"wrong table, no source", read_error<TableArg>, R"({"table":5})", "invalid type: integer `5`, expected a string"},
      {"required text null", read_error<TableArg>, R"({"source":null,"table":"t"})", "invalid type: null, expected a string"},
      {"missing in declaration order", read_error<UpdateItemArgs>, R"({"source":"s"})", "missing field `table`"},
      {"missing key before updateExpression", read_error<UpdateItemArgs>, R"({"source":"s","table":"t"})",
       "missing field `key`"},
      {"missing keyConditionExpression", read_error<QueryArgs>, R"({"source":"s","table":"t","index":"i"})",
       "missing field `keyConditionExpression`"},
      // Optional members: null is absent.
      {"query optionals null", read_error<QueryArgs>,
       R"({"source":"s","table":"t","keyConditionExpression":"k","index":null,"filterExpression":null,)"
       R"("maxItems":null,"exclusiveStartKey":null,"expressionAttributeValues":null,"expressionAttributeNames":null})",
       ""},
      {"params null", read_error<RunSavedQueryArgs>, R"({"source":"s","table":"t","query":"q","params":null})",
       "invalid type: null, expected a map"},
      {"params value not a text", read_error<RunSavedQueryArgs>,
       R"({"source":"s","table":"t","query":"q","params":{"a":"x","b":42}})",
       "invalid type: integer `42`, expected a string"},
      {"params not an object", read_error<RunSavedQueryArgs>, R"({"source":"s","table":"t","query":"q","params":["a"]})",
       "invalid type: sequence, expected a map"},
      // The optional count.
      {"maxItems 0", read_error<ScanArgs>, R"({"source":"s","table":"t","maxItems":0})", ""},
      {"maxItems largest", read_error<ScanArgs>, R"({"source":"s","table":"t","maxItems":18446744073709551615})", ""},
      {"maxItems -1", read_error<ScanArgs>, R"({"source":"s","table":"t","maxItems":-1})",
       "invalid value: integer `-1`, expected usize"},
      {"maxItems 10.5", read_error<ScanArgs>, R"({"source":"s","table":"t","maxItems":10.5})",
       "invalid type: floating point `10.5`, expected usize"},
      {"maxItems 1e3", read_error<ScanArgs>, R"({"source":"s","table":"t","maxItems":1e3})",
       "invalid type: floating point `1000.0`, expected usize"},
      {"maxItems 10.0", read_error<QueryArgs>, R"({"source":"s","table":"t","keyConditionExpression":"k","maxItems":10.0})",
       "invalid type: floating point `10.0`, expected usize"},
      {"maxItems string", read_error<QueryArgs>,
       R"({"source":"s","table":"t","keyConditionExpression":"k","maxItems":"10"})",
       R"(invalid type: string "10", expected usize)"},
      {"maxItems string escaped", read_error<ScanArgs>, R"({"source":"s","table":"t","maxItems":"a\"b\n"})",
       R"(invalid type: string "a\"b\n", expected usize)"},
      {"maxItems boolean", read_error<ScanArgs>, R"({"source":"s","table":"t","maxItems":true})",
       "invalid type: boolean `true`, expected usize"},
      // Value members take any value; the tools judge them.
      {"key null", read_error<GetItemArgs>, R"({"source":"s","table":"t","key":null})", ""},
      {"key text", read_error<DeleteItemArgs>, R"({"source":"s","table":"t","key":"pk"})", ""},
      {"item array", read_error<PutItemArgs>, R"({"source":"s","table":"t","item":[1]})", ""},
      {"item missing", read_error<PutItemArgs>, R"({"source":"s","table":"t"})", "missing field `item`"},
      {"values as text", read_error<UpdateItemArgs>,
       R"({"source":"s","table":"t","key":{},"updateExpression":"SET a = :a","expressionAttributeValues":"x"})", ""},
      // Value lists.
      {"keys object", read_error<BatchGetArgs>, R"({"source":"s","table":"t","keys":{"pk":"a"}})",
       "invalid type: map, expected a sequence"},
      {"keys empty", read_error<BatchGetArgs>, R"({"source":"s","table":"t","keys":[]})", ""},
      {"keys null", read_error<BatchGetArgs>, R"({"source":"s","table":"t","keys":null})",
       "invalid type: null, expected a sequence"},
      // Operation lists.
      {"operations empty", read_error<BatchWriteArgs>, R"({"source":"s","table":"t","operations":[]})", ""},
      {"operations object", read_error<BatchWriteArgs>, R"({"source":"s","table":"t","operations":{}})",
       "invalid type: map, expected a sequence"},
      {"operation array short", read_error<BatchWriteArgs>, R"({"source":"s","table":"t","operations":[["put"]]})",
       "invalid length 1, expected struct BatchWriteOp with 2 elements"},
      {"operation array empty", read_error<BatchWriteArgs>, R"({"source":"s","table":"t","operations":[[]]})",
       "invalid length 0, expected struct BatchWriteOp with 2 elements"},
      {"operation array long", read_error<BatchWriteArgs>,
       R"({"source":"s","table":"t","operations":[["put",{},3]]})",
       "invalid length 3, expected fewer elements in array"},
      {"operation array first not text", read_error<BatchWriteArgs>,
       R"({"source":"s","table":"t","operations":[[1,{}]]})", "invalid type: integer `1`, expected a string"},
      {"operation bare text", read_error<BatchWriteArgs>, R"({"source":"s","table":"t","operations":["put"]})",
       R"(invalid type: string "put", expected struct BatchWriteOp)"},
      {"second operation fails", read_error<BatchWriteArgs>,
       R"({"source":"s","table":"t","operations":[["put",{}],5]})",
       "invalid type: integer `5`, expected struct BatchWriteOp"},
      {"operation without item", read_error<BatchWriteArgs>,
       R"({"source":"s","table":"t","operations":[{"operation":"put","extra":1}]})", "missing field `item`"},
      {"operation in capitals", read_error<BatchWriteArgs>,
       R"({"source":"s","table":"t","operations":[{"operation":"PUT","item":{}}]})", ""},
      // A tool's arguments are an object; the array form is only for an operation.
      {"arguments array", read_error<TableArg>, R"(["s","t"])", "invalid type: sequence, expected struct TableArg"},
      {"arguments text", read_error<SourceOnlyArg>, R"("s")", R"(invalid type: string "s", expected struct SourceOnlyArg)"},
  };
  for (const auto& c : cases) {
    // An empty error stays empty, matching what read_error returns for success; otherwise the
    // prefix is put in front, so "missing field `key`" becomes "failed to deserialize parameters:
    // missing field `key`".
    const std::string expected = *c.error ? std::string("failed to deserialize parameters: ") + c.error : "";
    // The loop goes on after a mismatch, and the description tells which row failed.
    EXPECT_EQ(c.read(c.arguments), expected) << c.what;
  }
}

// Looks at the values themselves, which the error texts cannot show: what an absent, null, zero or
// empty member leaves in the record.
TEST(ToolArguments, WhatARecordHolds) {
  auto q = read_ok<QueryArgs>(
      R"({"source":"localdb:x","table":"T","keyConditionExpression":"pk = :p","index":"gsi1",)"
      R"("expressionAttributeValues":{":p":"a"},"maxItems":0,"exclusiveStartKey":{"pk":"a"}})");
  EXPECT_EQ(q.source, "localdb:x");
  // An optional compared with a plain value is equal only if it holds one, so this also proves the
  // member is present.
  EXPECT_EQ(q.index, "gsi1");
  EXPECT_EQ(q.key_condition_expression, "pk = :p");
  // The nested braces build the object {":p":"a"}, not an array.
  EXPECT_EQ(q.expression_attribute_values, Value({{":p", "a"}}));
  EXPECT_EQ(q.expression_attribute_names, std::nullopt);
  EXPECT_EQ(q.filter_expression, std::nullopt);
  // ASSERT ends the test here if the count is absent, because the next line dereferences it.
  ASSERT_TRUE(q.max_items.has_value());
  // A count of 0 is kept as a given value and is not taken for an omitted one.
  EXPECT_EQ(q.max_items->v, 0u);
  EXPECT_EQ(q.exclusive_start_key, Value({{"pk", "a"}}));

  // After reading, a null optional member cannot be told from one that was not sent.
  auto nulls = read_ok<ScanArgs>(R"({"source":"s","table":"t","maxItems":null,"exclusiveStartKey":null})");
  EXPECT_FALSE(nulls.max_items.has_value());
  EXPECT_FALSE(nulls.exclusive_start_key.has_value());

  // Leaving params out gives an empty map, although an explicit null is refused, as the "params
  // null" row above shows.
  EXPECT_TRUE(read_ok<RunSavedQueryArgs>(R"({"source":"s","table":"t","query":"q"})").params.empty());
  auto saved = read_ok<RunSavedQueryArgs>(R"({"source":"s","table":"t","query":"q","params":{"id":"","b":"2"}})");
  // The empty text for id stays as an entry, so a blank deliberately left empty differs from one
  // not listed. The map sorts its keys, so sending id before b makes no difference.
  EXPECT_EQ(saved.params, (std::map<std::string, std::string>{{"b", "2"}, {"id", ""}}));

  // A required Value member keeps the null it was sent, in contrast to the optional members above.
  EXPECT_TRUE(read_ok<GetItemArgs>(R"({"source":"s","table":"t","key":null})").key.is_null());

  // Both forms of an operation may be mixed in one list. The unknown member x is skipped, and
  // "weird" with a null item still reads, because the reader does not judge operation names or
  // items.
  auto batch = read_ok<BatchWriteArgs>(
      R"({"source":"s","table":"t","operations":[["put",{"pk":"a"}],{"operation":"delete","item":{"pk":"b"},"x":1},)"
      R"(["weird",null]]})");
  const std::vector<BatchWriteOp> ops = {
      {"put", Value({{"pk", "a"}})}, {"delete", Value({{"pk", "b"}})}, {"weird", Value()}};
  // Uses the defaulted equality of BatchWriteOp, so operation, item and the order of the list must
  // all agree.
  EXPECT_EQ(batch.operations, ops);
}

}  // namespace
}  // namespace quorvane::mcp::data
