// The schemas the assistant tools publish for saved-query parameters and OneTable models,
// checked by a real JSON Schema validator (python3-jsonschema), with what we write
// validating against them and broken instances refused.
#include "src/dynamo/json_schema.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "src/aws/test_support.h"
#include "src/dynamo/onetable.h"
#include "src/dynamo/saved_query.h"

namespace quorvane::dynamo {
namespace {

using common::json::OrderedValue;
using common::json::Value;

// The comparison is on the dumped text, so the order of members counts too. Only name is required,
// since description has a default. The list form carries a reference without defining it, so it
// needs a document with that definition around it.
TEST(JsonSchemas, SavedQueryParamDefinitionAndInlineList) {
  EXPECT_EQ(saved_query::saved_query_param_schema().dump(),
            R"({"description":"Describes one `${name}` blank for whoever fills it in (shown to the AI).",)"
            R"("type":"object","properties":{"name":{"type":"string"},"description":{"type":"string","default":""}},)"
            R"("required":["name"]})");
  EXPECT_EQ(saved_query::saved_query_params_schema().dump(),
            R"({"type":"array","items":{"$ref":"#/$defs/SavedQueryParam"}})");
}

TEST(JsonSchemas, RealValidatorAcceptsTheSchemasAndWhatWeWrite) {
  if (std::system("/usr/bin/python3 -c 'import jsonschema' 2>/dev/null") != 0) {
    // A machine with CI set must fail here, so that the check cannot drop out unnoticed; elsewhere
    // a missing validator only skips the test. Both macros leave the test body.
    if (std::getenv("CI")) FAIL() << "python3-jsonschema is missing (scripts/deps.sh)";
    GTEST_SKIP() << "python3-jsonschema is missing (scripts/deps.sh)";
  }
  using json_schema::document;
  OrderedValue param_defs = OrderedValue::object();
  param_defs["SavedQueryParam"] = saved_query::saved_query_param_schema();
  const OrderedValue no_defs = OrderedValue::object();

  OrderedValue schemas = OrderedValue::object();
  schemas["SavedQueryParam"] = document("SavedQueryParam", saved_query::saved_query_param_schema(), no_defs);
  schemas["Array_of_SavedQueryParam"] =
      document("Array_of_SavedQueryParam", saved_query::saved_query_params_schema(), param_defs);
  // Each OneTable definition becomes a root schema of its own and carries the whole set in $defs,
  // so references between them resolve wherever validation starts.
  const OrderedValue defs = onetable::onetable_definitions();
  for (auto it = defs.begin(); it != defs.end(); ++it) schemas[it.key()] = document(it.key(), it.value(), defs);

  // Written forms: a model from an import and parameter lists as saved queries store them.
  auto model = onetable::parse_onetable(Value::parse(
      R"({"format":"onetable:1.1.0","indexes":{"primary":{"hash":"pk"},"gs1":{"sort":"s"},"odd":"x"},)"
      R"("models":{"User":{"pk":{"value":"user#${id}"}},"Empty":{}}})"));
  // The front() calls below need at least one index and one entity, which this import is there to
  // supply.
  ASSERT_TRUE(model.ok());
  saved_query::SavedQuery q;
  q.params = {{"userId", ""}, {"orderId", "Order number"}};
  const Value written_params = Value::parse(common::json::to_string(q.params));

  OrderedValue valid = OrderedValue::array();
  // Pairs an instance with the name of the schema it is checked against; the name must be a key of
  // schemas.
  auto add = [](OrderedValue& list, const char* name, const std::string& instance) {
    list.push_back(OrderedValue::array({name, OrderedValue::parse(instance)}));
  };
  add(valid, "OneTableModel", common::json::to_string(*model));
  add(valid, "OneTableModel", common::json::to_string(onetable::OneTableModel{}));
  add(valid, "OneTableIndex", common::json::to_string(model->indexes.front()));
  add(valid, "OneTableEntity", common::json::to_string(model->entities.front()));
  add(valid, "OneTableKeyTemplate", R"({"field":"pk","value":"user#${id}"})");
  add(valid, "Array_of_SavedQueryParam", written_params.dump());
  add(valid, "Array_of_SavedQueryParam", "[]");
  add(valid, "SavedQueryParam", R"({"name":"p"})");

  // The broken instances leave out a needed member or give one the wrong type. In the last,
  // description may be absent but not null, because its schema allows a string only.
  OrderedValue invalid = OrderedValue::array();
  add(invalid, "OneTableModel", R"({"indexes":[{"hash":"pk"}]})");
  add(invalid, "OneTableModel", R"({"format":null})");
  add(invalid, "OneTableModel", R"({"entities":[{"name":"E","keyTemplates":[{"field":"f"}]}]})");
  add(invalid, "OneTableIndex", R"({"name":"i","hash":5})");
  add(invalid, "Array_of_SavedQueryParam", R"([{"description":"no name"}])");
  add(invalid, "Array_of_SavedQueryParam", R"([{"name":7}])");
  add(invalid, "SavedQueryParam", R"({"name":"p","description":null})");

  OrderedValue cases = OrderedValue::object();
  cases["schemas"] = schemas;
  cases["valid"] = valid;
  cases["invalid"] = invalid;
  aws::testing::ScratchDir dir;
  const std::string file = dir.write("cases.json", cases.dump());
  const auto script = aws::testing::source_dir() / "src/dynamo/testdata/validate_schemas.py";
  // Error output is merged into out, so a failed run shows the script's message in the test
  // report.
  auto [status, out] = aws::testing::run_command("/usr/bin/python3 " + script.string() + " " + file + " 2>&1");
  EXPECT_EQ(status, 0) << out;
  // The counts catch a script that passes without checking everything: 2 saved-query schemas and 4
  // OneTable definitions make 6. Adding a schema or an instance means changing this text.
  EXPECT_NE(out.find("checked 6 schemas, 8 valid and 7 invalid instances"), std::string::npos) << out;
}

}  // namespace
}  // namespace quorvane::dynamo
