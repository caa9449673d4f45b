/*
 * Checks the import of OneTable schema documents into OneTableModel, the reading and writing of
 * that model as JSON, and the schema texts that describe it. The import test compares the whole
 * serialized model, so a changed order, a lost null or an extra member shows up as a text
 * difference. The record test reads the model's own JSON form, which is stricter about types, and
 * sends an imported model through text and back.
 */
#include "src/dynamo/onetable.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::dynamo::onetable {
namespace {

using common::json::Value;

// Folds both outcomes into one string, so a single table can hold successes and failures; no
// serialized model starts with the error prefix.
std::string imported(const std::string& document) {
  auto m = parse_onetable(Value::parse(document));
  return m ? common::json::to_string(*m) : "error: " + m.error();
}

TEST(OneTableImport, ReadsOnlyWhatAssistantsNeedInByteOrder) {
  struct Case {
    const char* document;
    const char* expected;
  };
  // Wrongly typed parts are dropped, not refused: a numeric hash reads as null while the string
  // sort beside it is kept, and a field with a value of 1, an object or null gives no key
  // template. A model that is itself a string still yields an entity, with no templates. GSI1
  // sorts before g, gs1 and primary because capitals have the lower byte codes. The one error in
  // these cases is a top level that is not an object.
  const Case cases[] = {
      // The worked example.
      {R"({"format":"onetable:1.1.0","version":"0.0.1",
           "indexes":{"primary":{"hash":"pk","sort":"sk"},"gs1":{"hash":"gs1pk","sort":"gs1sk","project":["a"]}},
           "models":{"User":{"sk":{"type":"string","value":"user#"},"pk":{"type":"string","value":"user#${id}"},
                             "id":{"type":"string"}}},
           "queries":{}})",
       R"({"format":"onetable:1.1.0","version":"0.0.1","indexes":[{"name":"gs1","hash":"gs1pk","sort":"gs1sk"},)"
       R"({"name":"primary","hash":"pk","sort":"sk"}],"entities":[{"name":"User","keyTemplates":)"
       R"([{"field":"pk","value":"user#${id}"},{"field":"sk","value":"user#"}]}]})"},
      {"{}", R"({"format":"","version":"","indexes":[],"entities":[]})"},
      {R"({"format":null,"version":2,"indexes":[],"models":"x"})", R"({"format":"","version":"","indexes":[],"entities":[]})"},
      {R"({"format":" Any Text ","indexes":{"s":"str","n":{"hash":5,"sort":"only"},"e":{}}})",
       R"({"format":" Any Text ","version":"","indexes":[{"name":"e","hash":null,"sort":null},)"
       R"({"name":"n","hash":null,"sort":"only"},{"name":"s","hash":null,"sort":null}],"entities":[]})"},
      {R"({"models":{"B":"string","A":{"f":{"value":1},"g":{"value":{"x":"y"}},"h":"v","i":{"value":null}},)"
       R"("C":{"SK":{"value":"s"},"PK":{"value":"p"},"GSI1PK":{"value":"g"}}}})",
       R"({"format":"","version":"","indexes":[],"entities":[{"name":"A","keyTemplates":[]},)"
       R"({"name":"B","keyTemplates":[]},{"name":"C","keyTemplates":[{"field":"GSI1PK","value":"g"},)"
       R"({"field":"PK","value":"p"},{"field":"SK","value":"s"}]}]})"},
      {R"({"indexes":{"gs1":{},"GSI1":{},"primary":{},"g":{}}})",
       R"({"format":"","version":"","indexes":[{"name":"GSI1","hash":null,"sort":null},{"name":"g","hash":null,"sort":null},)"
       R"({"name":"gs1","hash":null,"sort":null},{"name":"primary","hash":null,"sort":null}],"entities":[]})"},
      {"[]", "error: OneTable schema must be a JSON object"},
      {"null", "error: OneTable schema must be a JSON object"},
      {R"("x")", "error: OneTable schema must be a JSON object"},
      {"3", "error: OneTable schema must be a JSON object"},
      {"true", "error: OneTable schema must be a JSON object"},
  };
  for (const auto& c : cases) EXPECT_EQ(imported(c.document), c.expected) << c.document;
}

TEST(OneTableRecords, ReadingRulesAndRoundTrip) {
  auto read = [](const std::string& text) {
    auto r = common::json::from_str<OneTableModel>(text);
    return r ? common::json::to_string(*r) : "error: " + r.error().to_string();
  };
  // An unknown member is dropped, and left-out ones are written back with their defaults: an empty
  // string, an empty list or null.
  EXPECT_EQ(read(R"({"indexes":[{"name":"i","hash":null}],"entities":[{"name":"E"}],"other":1})"),
            R"({"format":"","version":"","indexes":[{"name":"i","hash":null,"sort":null}],)"
            R"("entities":[{"name":"E","keyTemplates":[]}]})");
  // Unlike the import, the record reader refuses null where a string is due. Column 14 is the last
  // letter of null.
  EXPECT_EQ(read(R"({"format":null})"), "error: invalid type: null, expected a string at line 1 column 14");
  // A missing field is noticed when its object closes, so column 32 is the inner closing brace.
  EXPECT_EQ(read(R"({"entities":[{"keyTemplates":[]}]})"), "error: missing field `name` at line 1 column 32");
  // The repeat is reported at the end of the second key, before its value is read.
  EXPECT_EQ(read(R"({"format":"a","format":"b"})"), "error: duplicate field `format` at line 1 column 22");
  EXPECT_EQ(read(R"({"indexes":null})"), "error: invalid type: null, expected a sequence at line 1 column 15");
  EXPECT_EQ(read(R"({"entities":[{"name":"E","keyTemplates":[{"field":"f"}]}]})"),
            "error: missing field `value` at line 1 column 54");
  // Records given as arrays of their members; left-out trailing members take their defaults.
  EXPECT_EQ(read(R"(["f","v",[["i"],["j","h","s"]],[["E",[["pk","x"]]]]])"),
            R"({"format":"f","version":"v","indexes":[{"name":"i","hash":null,"sort":null},)"
            R"({"name":"j","hash":"h","sort":"s"}],"entities":[{"name":"E","keyTemplates":[{"field":"pk","value":"x"}]}]})");
  // The name comes first and has no default, so an empty array fails even though hash and sort
  // could be left out.
  EXPECT_EQ(read(R"({"indexes":[[]]})"),
            "error: invalid length 0, expected struct OneTableIndex with 3 elements at line 1 column 14");

  // This index has no hash: it is written as null and must come back as an empty optional, not as
  // an empty string.
  auto model = parse_onetable(Value::parse(R"({"format":"f","indexes":{"p":{"sort":"s"}},"models":{"M":{"k":{"value":"${a}"}}}})"));
  ASSERT_TRUE(model.ok());
  auto back = common::json::from_str<OneTableModel>(common::json::to_string(*model));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, *model);
  EXPECT_FALSE(back->indexes[0].hash);
}

TEST(OneTableSchemas, TextsDefaultsAndRequiredLists) {
  EXPECT_EQ(one_table_key_template_schema().dump(),
            R"({"description":"A key-attribute value template for an entity (e.g. field \"PK\" = \"account#${name}\").",)"
            R"("type":"object","properties":{"field":{"type":"string"},"value":{"type":"string"}},"required":["field","value"]})");
  EXPECT_EQ(one_table_index_schema().dump(),
            R"({"description":"A primary/secondary index from a OneTable schema (attribute names only).","type":"object",)"
            R"("properties":{"name":{"type":"string"},"hash":{"type":["string","null"],"default":null},)"
            R"("sort":{"type":["string","null"],"default":null}},"required":["name"]})");
  EXPECT_EQ(one_table_entity_schema().dump(),
            R"({"description":"One model/entity's key-attribute templates.","type":"object","properties":)"
            R"({"name":{"type":"string"},"keyTemplates":{"type":"array","items":{"$ref":"#/$defs/OneTableKeyTemplate"},)"
            R"("default":[]}},"required":["name"]})");
  // Each of the four members has a default, so there is no required list at all.
  EXPECT_EQ(one_table_model_schema().dump(),
            R"({"description":"The AI-relevant subset of an imported OneTable schema.","type":"object","properties":)"
            R"({"format":{"type":"string","default":""},"version":{"type":"string","default":""},)"
            R"("indexes":{"type":"array","items":{"$ref":"#/$defs/OneTableIndex"},"default":[]},)"
            R"("entities":{"type":"array","items":{"$ref":"#/$defs/OneTableEntity"},"default":[]}}})");
  std::vector<std::string> names;
  const auto defs = onetable_definitions();
  // The definitions have a fixed order that is not alphabetical; sorted keys would put
  // OneTableEntity first.
  for (auto it = defs.begin(); it != defs.end(); ++it) names.push_back(it.key());
  EXPECT_EQ(names, (std::vector<std::string>{"OneTableIndex", "OneTableKeyTemplate", "OneTableEntity", "OneTableModel"}));
}

}  // namespace
}  // namespace quorvane::dynamo::onetable
