/*
 * Covers the legacy attribute updates and the helpers around update expressions: the guard on key
 * attributes, the error prefix and the extraction of touched paths from an item. Most tests are
 * tables of cases compared as text, either compact JSON or the exact error message, with OK for
 * success. An item that gets changed is parsed anew for each case, so no case sees the effect of
 * another.
 */
#include "engine/actions/update_item/attribute_updates.h"

#include <gtest/gtest.h>

#include "engine/actions/update_item/returned_attributes.h"
#include "engine/actions/update_item/rules.h"

namespace tessaloy::actions::update_item {
namespace {

using types::AttributeValue;

// value() unwraps the parse, so the literals here must be valid DynamoDB JSON, with each value
// wrapped in its type as in {"N":"1"}.
Item item(const char* json) { return types::item_from_json_text(json).value(); }
AttributeValue value_of(const char* json) { return types::attribute_value_from_json_text(json).value(); }

// Both key parts are set, so that updates of the range key can be refused as well as those of the
// hash key.
helpers::KeySchema key_schema() {
  helpers::KeySchema s;
  s.hash_key = "pk";
  s.range_key = "sk";
  return s;
}

std::string outcome(const errors::Status& s) { return s ? "OK" : s.error().message(); }

TEST(CheckAttributeUpdates, RefusesValuelessAndMistypedActions) {
  struct Case {
    const char* action;
    const char* value;  // null: no value
    std::string expected;
  };
  // The valueless replace expects the same message as PUT, since without a value only DELETE is
  // let through. Spellings such as Add and delete exercise the folding to upper case.
  const std::vector<Case> cases = {
      {"PUT", nullptr,
       "One or more parameter values were invalid: Only DELETE action is allowed when no attribute value is specified"},
      {"replace", nullptr,
       "One or more parameter values were invalid: Only DELETE action is allowed when no attribute value is specified"},
      {"delete", nullptr, "OK"},
      {"ADD", R"({"S":"x"})", "One or more parameter values were invalid: ADD action is not supported for the type S"},
      {"add", R"({"BOOL":true})",
       "One or more parameter values were invalid: ADD action is not supported for the type BOOL"},
      {"ADD", R"({"M":{}})", "One or more parameter values were invalid: ADD action is not supported for the type M"},
      {"Add", R"({"L":[]})", "OK"},
      {"ADD", R"({"NS":["1"]})", "OK"},
      {"DELETE", R"({"N":"1"})",
       "One or more parameter values were invalid: DELETE action with value is not supported for the type N"},
      {"DELETE", R"({"NULL":true})",
       "One or more parameter values were invalid: DELETE action with value is not supported for the type NULL"},
      {"DELETE", R"({"SS":["a"]})", "OK"},
      {"PUT", R"({"S":"x"})", "OK"},
      // Unknown actions with a value pass here and are refused when applied.
      {"replace", R"({"S":"x"})", "OK"},
  };
  for (const auto& c : cases) {
    // A null text becomes an empty optional, meaning no value at all. That differs from an
    // attribute value of type NULL, which is present and has its own case above.
    AttributeValueUpdate u{c.action, c.value ? std::optional(value_of(c.value)) : std::nullopt};
    EXPECT_EQ(outcome(check_attribute_updates({{"a", u}})), c.expected) << c.action << " " << (c.value ? c.value : "");
  }
}

TEST(ApplyAttributeUpdates, ActsOnTheItem) {
  // One attribute for each kind of behaviour: n a number, l a list, s a set and t a string. The
  // item has no sk, yet updating sk is refused, because the guard goes by the schema and not by
  // the item.
  const char* start = R"({"pk":{"S":"k"},"n":{"N":"1"},"l":{"L":[{"S":"a"}]},"s":{"SS":["a","b"]},"t":{"S":"x"}})";
  struct Case {
    std::string name;
    AttributeValueUpdate update;
    std::string expected;  // the changed attribute's JSON, "-" when removed, or the error
  };
  // A null v leaves the value out of the update.
  auto with = [](const char* action, const char* v) {
    return AttributeValueUpdate{action, v ? std::optional(value_of(v)) : std::nullopt};
  };
  // ADD sums numbers (1 and 2.5 give 3.5), appends to lists, merges sets without duplicates, and
  // starts from the given value when the attribute is absent. DELETE takes members out of a set;
  // taking out both a and b removes the attribute itself, as no empty set is kept.
  const std::vector<Case> cases = {
      {"t", AttributeValueUpdate{"PUT", value_of(R"({"N":"7"})")}, R"({"N":"7"})"},
      {"new", with("put", R"({"S":"y"})"), R"({"S":"y"})"},
      {"n", with("ADD", R"({"N":"2.5"})"), R"({"N":"3.5"})"},
      {"missing", with("ADD", R"({"N":"4"})"), R"({"N":"4"})"},
      {"l", with("ADD", R"({"L":[{"S":"b"}]})"), R"({"L":[{"S":"a"},{"S":"b"}]})"},
      {"fresh", with("add", R"({"L":[{"N":"1"}]})"), R"({"L":[{"N":"1"}]})"},
      {"s", with("ADD", R"({"SS":["b","c"]})"), R"({"SS":["a","b","c"]})"},
      {"s", with("DELETE", R"({"SS":["a"]})"), R"({"SS":["b"]})"},
      {"s", with("DELETE", R"({"SS":["a","b"]})"), "-"},
      {"t", with("Delete", nullptr), "-"},
      {"missing", with("DELETE", nullptr), "-"},
      {"missing", with("DELETE", R"({"SS":["a"]})"), "-"},
      {"t", with("ADD", R"({"N":"1"})"), "Type mismatch for attribute to update"},
      {"n", with("DELETE", R"({"NS":["1"]})"), "Type mismatch for attribute to update"},
      {"t", with("replace", R"({"S":"y"})"),
       "1 validation error detected: Value 'REPLACE' at 'attributeUpdates.t.member.action' failed to satisfy "
       "constraint: Member must satisfy enum value set: [ADD, PUT, DELETE]"},
      {"sk", with("PUT", R"({"S":"y"})"),
       "One or more parameter values were invalid: Cannot update attribute sk. This attribute is part of the key"},
      {"pk", with("DELETE", nullptr),
       "One or more parameter values were invalid: Cannot update attribute pk. This attribute is part of the key"},
  };
  for (const auto& c : cases) {
    // Parsed inside the loop because the update edits the item in place.
    Item it = item(start);
    auto s = apply_attribute_updates(it, {{c.name, c.update}}, key_schema());
    std::string got;
    // The error comes first, since the item counts only after a success. A name not found then was
    // either removed or never there, and both read as "-".
    if (!s) got = s.error().message();
    else if (auto f = it.find(c.name); f == it.end()) got = "-";
    else got = common::json::to_string(f->second);
    EXPECT_EQ(got, c.expected) << c.name << " " << c.update.action;
  }
}

TEST(ValidateNotKeyAttr, ResolvesPlaceholdersFirst) {
  // #k stands for the range key sk, so the guard has to look the placeholder up before it
  // compares; the raw text #k would match no key. A placeholder missing from this map is an error
  // of its own.
  const std::map<std::string, std::string> names{{"#k", "sk"}, {"#o", "other"}};
  struct Case {
    std::optional<expressions::PathElement> first;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {expressions::PathElement::attribute("#k"),
       "One or more parameter values were invalid: Cannot update attribute sk. This attribute is part of the key"},
      {expressions::PathElement::attribute("pk"),
       "One or more parameter values were invalid: Cannot update attribute pk. This attribute is part of the key"},
      {expressions::PathElement::attribute("#o"), "OK"},
      {expressions::PathElement::attribute("#nope"),
       "An expression attribute name used in the document path is not defined; attribute name: #nope"},
      {expressions::PathElement::index(0), "OK"},
      {std::nullopt, "OK"},
  };
  // An absent first element is passed as a null pointer. Like a list index it names no attribute,
  // so neither can touch a key.
  for (const auto& c : cases)
    EXPECT_EQ(outcome(validate_not_key_attr(c.first ? &*c.first : nullptr, key_schema(), &names)), c.expected);
}

// A message that already starts with the prefix comes back unchanged, so wrapping twice does no
// harm.
TEST(WrapInvalidUpdateExpression, PrefixesOnce) {
  EXPECT_EQ(wrap_invalid_update_expression("Invalid UpdateExpression: Syntax error; token: \"x\""),
            "Invalid UpdateExpression: Syntax error; token: \"x\"");
  EXPECT_EQ(wrap_invalid_update_expression("Two document paths overlap with each other"),
            "Invalid UpdateExpression: Two document paths overlap with each other");
  // The prefix with nothing after it still counts as present.
  EXPECT_EQ(wrap_invalid_update_expression("Invalid UpdateExpression:"), "Invalid UpdateExpression:");
  // Without the colon it is not the prefix.
  EXPECT_EQ(wrap_invalid_update_expression("Invalid UpdateExpression"),
            "Invalid UpdateExpression: Invalid UpdateExpression");
}

TEST(ExtractUpdatedAttrs, TheTouchedPathsNestedAsInTheItem) {
  const Item source = item(
      R"({"a":{"M":{"b":{"N":"1"},"x":{"N":"2"}}},"c":{"N":"3"},"l":{"L":[{"N":"1"},{"N":"2"}]},"s":{"SS":["q"]}})");
  const std::map<std::string, std::string> names{{"#a", "a"}};
  struct Case {
    const char* expression;
    const char* expected;
  };
  // A path into a map keeps only the touched member, so a.b leaves x out, while a list index
  // brings the whole list, so l[1] gives both elements. Paths the item lacks and undefined
  // placeholders are dropped without an error. The results come from source as it stands; the
  // expressions are only parsed, never applied, so :v needs no value.
  const std::vector<Case> cases = {
      {"SET a.b = :v REMOVE c", R"({"a":{"M":{"b":{"N":"1"}}},"c":{"N":"3"}})"},
      {"SET #a.x = :v", R"({"a":{"M":{"x":{"N":"2"}}}})"},
      {"SET l[1] = :v", R"({"l":{"L":[{"N":"1"},{"N":"2"}]}})"},
      {"REMOVE nothing, a.nothing", "{}"},
      {"SET #undefined = :v ADD s :w DELETE c :z", R"({"c":{"N":"3"},"s":{"SS":["q"]}})"},
  };
  for (const auto& c : cases) {
    auto expr = expressions::update::parse(c.expression);
    // Stops the test on a parse failure, as the next line dereferences expr.
    ASSERT_TRUE(expr) << expr.error();
    EXPECT_EQ(types::item_to_json(extract_updated_attrs(source, *expr, &names)), c.expected) << c.expression;
  }
  // Names the item lacks are skipped, so missing leaves no trace in the result.
  EXPECT_EQ(extract_named_attrs(source, {"c", "missing", "s"}), item(R"({"c":{"N":"3"},"s":{"SS":["q"]}})"));
}

}  // namespace
}  // namespace tessaloy::actions::update_item
