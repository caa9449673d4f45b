/*
 * Pins the exact wording and precedence of the engine's validation messages, and the results of
 * normalising numbers and sets. Failures go through error_of, which turns a status into its
 * message, so an empty expected string stands for a value that passes. The larger rule sets run as
 * tables of cases, while the message builders below keep long table-name texts in one place. Texts
 * are compared whole, spacing and punctuation included, so rewording a message in the validator
 * breaks these tests. The tests share no mutable state and can run in any order.
 */
#include "engine/validation/validation.h"

#include <gtest/gtest.h>

#include "engine/validation/texts.h"

namespace tessaloy::validation {
namespace {

using types::AttributeValue;
using AV = AttributeValue;
using types::KeySchemaElement;
using types::KeyType;

// Maps success to the empty string, so one comparison covers both passing and failing cases. The
// kind check is a non-fatal expectation: a wrong kind is recorded and the message is still
// returned for the caller's own comparison.
std::string error_of(const errors::Status& s) {
  if (s) return "";
  EXPECT_EQ(s.error().kind(), errors::ErrorKind::Validation);
  return s.error().message();
}

// The three builders take the name exactly as the service would echo it, so a 300-byte name
// appears in full in the expected text.
std::string pattern_msg(const std::string& n) {
  return "Value '" + n + "' at 'tableName' failed to satisfy constraint: Member must satisfy regular expression pattern: [a-zA-Z0-9_.-]+";
}
std::string min3_msg(const std::string& n) {
  return "Value '" + n + "' at 'tableName' failed to satisfy constraint: Member must have length greater than or equal to 3";
}
std::string max255_msg(const std::string& n) {
  return "Value '" + n + "' at 'tableName' failed to satisfy constraint: Member must have length less than or equal to 255";
}

TEST(TableName, ConstraintErrors) {
  using V = std::vector<std::string>;
  // Breaks two rules at once, the blank against the pattern and the 300 bytes against the maximum
  // of 255, to show that both messages come back, pattern first.
  const std::string long_blank = std::string(150, 'a') + " " + std::string(149, 'b');  // 300 bytes
  // An absent name gives the null message alone, with either setting of the flag, since no length
  // or pattern can be judged.
  EXPECT_EQ(table_name_constraint_errors(std::nullopt, true),
            V{"Value null at 'tableName' failed to satisfy constraint: Member must not be null"});
  EXPECT_EQ(table_name_constraint_errors(std::nullopt, false),
            V{"Value null at 'tableName' failed to satisfy constraint: Member must not be null"});
  // The empty name depends on the flag: for an existing table only the minimum of 1 is reported,
  // with no pattern message, while CreateTable reports the pattern and then the minimum of 3.
  EXPECT_EQ(table_name_constraint_errors("", true),
            V{"Value '' at 'tableName' failed to satisfy constraint: Member must have length greater than or equal to 1"});
  EXPECT_EQ(table_name_constraint_errors("", false), (V{pattern_msg(""), min3_msg("")}));
  // Two bytes lie between the two minimums: enough for an existing table (1), too short for
  // CreateTable (3).
  EXPECT_EQ(table_name_constraint_errors("ab", true), V{});
  EXPECT_EQ(table_name_constraint_errors("ab", false), V{min3_msg("ab")});
  EXPECT_EQ(table_name_constraint_errors("a b!", true), V{pattern_msg("a b!")});
  EXPECT_EQ(table_name_constraint_errors("caf\u00e9", true), V{pattern_msg("caf\u00e9")});
  // 255 bytes is the last length accepted; one more gives the maximum message alone, because the
  // letters still match the pattern.
  EXPECT_EQ(table_name_constraint_errors(std::string(255, 'x'), false), V{});
  EXPECT_EQ(table_name_constraint_errors(std::string(256, 'x'), true), V{max255_msg(std::string(256, 'x'))});
  EXPECT_EQ(table_name_constraint_errors(long_blank, true), (V{pattern_msg(long_blank), max255_msg(long_blank)}));
  EXPECT_EQ(table_name_constraint_errors("A-z_0.9", false), V{});
}

TEST(TableName, ValidateJoinsMessages) {
  const std::string long_blank = std::string(150, 'a') + " " + std::string(149, 'b');
  // Passes because validate_table_name applies the existing-table minimum of 1, not CreateTable's
  // 3.
  EXPECT_EQ(error_of(validate_table_name("ab")), "");
  EXPECT_EQ(error_of(validate_table_name("a b")), "1 validation error detected: " + pattern_msg("a b"));
  EXPECT_EQ(error_of(validate_table_name(long_blank)),
            "2 validation errors detected: " + pattern_msg(long_blank) + "; " + max255_msg(long_blank));
  EXPECT_EQ(error_of(validate_table_name(std::string(256, 'x'))),
            "1 validation error detected: " + max255_msg(std::string(256, 'x')));
}

TEST(FormatValidationErrors, CountAndJoin) {
  // No messages gives an empty optional rather than a text that counts zero errors, so callers can
  // test the result to learn whether anything failed.
  EXPECT_FALSE(format_validation_errors({}));
  EXPECT_EQ(format_validation_errors({"a"}), "1 validation error detected: a");
  EXPECT_EQ(format_validation_errors({"a", "b", "c"}), "3 validation errors detected: a; b; c");
}

// The cases also fix which rule wins. Length comes first, with the same text for zero and for
// three elements. Two HASH elements both named "a" break the name rule and the RANGE rule, and the
// name rule is the one reported; only with different names does the second element's type show.
TEST(KeySchema, Rules) {
  const std::string length =
      "1 validation error detected: Value null at 'keySchema' failed to satisfy constraint: Member must have length "
      "less than or equal to 2";
  struct Case {
    std::vector<KeySchemaElement> ks;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {{{"pk", KeyType::HASH}}, ""},
           {{{"pk", KeyType::HASH}, {"sk", KeyType::RANGE}}, ""},
           {{}, length},
           {{{"a", KeyType::HASH}, {"b", KeyType::RANGE}, {"c", KeyType::RANGE}}, length},
           {{{"a", KeyType::RANGE}, {"b", KeyType::HASH}}, "Invalid KeySchema: The first KeySchemaElement is not a HASH key type"},
           {{{"a", KeyType::HASH}, {"a", KeyType::HASH}},
            "Both the Hash Key and the Range Key element in the KeySchema have the same name"},
           {{{"a", KeyType::HASH}, {"b", KeyType::HASH}}, "Invalid KeySchema: The second KeySchemaElement is not a RANGE key type"},
       }) {
    EXPECT_EQ(error_of(validate_key_schema(c.ks)), c.error);
  }
}

// What counts is whether NonKeyAttributes is present, not whether it holds names. ALL with an
// empty list is refused like KEYS_ONLY with a filled one, while INCLUDE accepts an absent list but
// refuses an empty one. The inner vector is spelled out to make a present, empty list rather than
// an absent one.
TEST(Projection, Rules) {
  using types::Projection;
  using types::ProjectionType;
  using Names = std::optional<std::vector<std::string>>;
  const std::string p = "One or more parameter values were invalid: ";
  EXPECT_EQ(error_of(validate_projection(Projection{})), p + "Unknown ProjectionType: null");
  EXPECT_EQ(error_of(validate_projection(Projection{ProjectionType::ALL, std::nullopt})), "");
  EXPECT_EQ(error_of(validate_projection(Projection{ProjectionType::ALL, Names{std::vector<std::string>{}}})),
            p + "ProjectionType is ALL, but NonKeyAttributes is specified");
  EXPECT_EQ(error_of(validate_projection(Projection{ProjectionType::KEYS_ONLY, Names{{"a"}}})),
            p + "ProjectionType is KEYS_ONLY, but NonKeyAttributes is specified");
  EXPECT_EQ(error_of(validate_projection(Projection{ProjectionType::INCLUDE, std::nullopt})), "");
  EXPECT_EQ(error_of(validate_projection(Projection{ProjectionType::INCLUDE, Names{std::vector<std::string>{}}})),
            p + "NonKeyAttributes must not be empty");
  EXPECT_EQ(error_of(validate_projection(Projection{ProjectionType::INCLUDE, Names{{"a"}}})), "");
}

TEST(Gsi, Rules) {
  using types::AttributeDefinition;
  using types::ScalarAttributeType;
  // The order matters: the message for undefined keys lists the definitions as they stand here,
  // [pk, status].
  std::vector<AttributeDefinition> defs = {{"pk", ScalarAttributeType::S}, {"status", ScalarAttributeType::N}};
  // Builds an index whose projection is valid, so a failure in the cases below comes from the name
  // or the keys they pass in.
  auto gsi = [](std::string name, std::vector<KeySchemaElement> ks) {
    return types::GlobalSecondaryIndex{std::move(name), std::move(ks), {types::ProjectionType::ALL, std::nullopt}, std::nullopt};
  };
  // Starts with the quote that closes the echoed name, so a case only has to put the name in front
  // of it.
  const std::string len_suffix =
      "' at 'globalSecondaryIndexes.1.member.indexName' failed to satisfy constraint: Member must have length greater "
      "than or equal to 3";
  EXPECT_EQ(error_of(validate_gsi(gsi("by_status", {{"status", KeyType::HASH}}), defs)), "");
  EXPECT_EQ(error_of(validate_gsi(gsi("ab", {{"status", KeyType::HASH}}), defs)),
            "1 validation error detected: Value 'ab" + len_suffix);
  // An index name that is too long expects the same minimum-of-3 text as one that is too short;
  // there is no separate maximum message as there is for table names.
  const std::string long_name(300, 'g');
  EXPECT_EQ(error_of(validate_gsi(gsi(long_name, {{"status", KeyType::HASH}}), defs)),
            "1 validation error detected: Value '" + long_name + len_suffix);
  EXPECT_EQ(error_of(validate_gsi(gsi("by status", {{"status", KeyType::HASH}}), defs)),
            "1 validation error detected: Value 'by status' at 'globalSecondaryIndexes.1.member.indexName' failed to "
            "satisfy constraint: Member must satisfy regular expression pattern: [a-zA-Z0-9_.-]+");
  // Only the undefined key is listed under Keys; "status" is defined and left out.
  EXPECT_EQ(error_of(validate_gsi(gsi("idx", {{"status", KeyType::HASH}, {"missing", KeyType::RANGE}}), defs)),
            "One or more parameter values were invalid: Some index key attributes are not defined in "
            "AttributeDefinitions. Keys: [missing], AttributeDefinitions: [pk, status]");
  EXPECT_EQ(error_of(validate_key_attributes_in_definitions({{"x", KeyType::HASH}}, {})),
            "One or more parameter values were invalid: Some index key attributes are not defined in "
            "AttributeDefinitions. Keys: [x], AttributeDefinitions: []");
  // An empty key schema has nothing undefined and passes here; its length is the concern of
  // validate_key_schema.
  EXPECT_EQ(error_of(validate_key_attributes_in_definitions({}, {})), "");
  // Name, key schema and key attributes are all valid, so the missing projection type is the one
  // thing left to report, as "null".
  auto no_type = gsi("idx", {{"status", KeyType::HASH}});
  no_type.projection.projection_type.reset();
  EXPECT_EQ(error_of(validate_gsi(no_type, defs)), "One or more parameter values were invalid: Unknown ProjectionType: null");
}

// Wraps the value in single-element lists, so the innermost value ends up at depth `levels`, the
// outermost list being at depth 0. With 0 levels it comes back unchanged.
AV nest(AV inner, int levels) {
  for (int i = 0; i < levels; ++i) inner = AV::l({std::move(inner)});
  return inner;
}

// Sets fix an order of checks: {"1", "1", "x"} reports the bad number, not the duplicate. Number
// sets compare by value, so "1", "01" and "10E-1" are one number. Binary members are shown in
// base64, the byte 01 as AQ==. For nesting, the depth of the value itself decides: 32 wrappers put
// the innermost value at depth 32, which passes, and 33 put it at 33, which fails, whether it is a
// string or an empty list.
TEST(AttributeValues, Rules) {
  const std::string p = "One or more parameter values were invalid: ";
  struct Case {
    AV value;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {AV::s(""), ""},
           {AV::n("1.5"), ""},
           {AV::n("x"), "The parameter cannot be converted to a numeric value: x"},
           {AV::null(true), ""},
           {AV::null(false), p + "Null attribute value types must have the value of true"},
           {AV::ss({}), p + "An string set  may not be empty"},
           {AV::ss({"a", "b", "a"}), p + "Input collection [a, b, a] contains duplicates."},
           {AV::ns({}), p + "An number set  may not be empty"},
           {AV::ns({"1", "1.0"}), "Input collection contains duplicates"},
           {AV::ns({"1", "01", "10E-1"}), "Input collection contains duplicates"},
           {AV::ns({"1", "x"}), "The parameter cannot be converted to a numeric value: x"},
           {AV::ns({"1", "1", "x"}), "The parameter cannot be converted to a numeric value: x"},
           {AV::ns({"1", "2"}), ""},
           {AV::bs({}), p + "Binary sets should not be empty"},
           {AV::bs({"\x01", "\x02", "\x01"}), p + "Input collection [AQ==, Ag==, AQ==]of type BS contains duplicates."},
           {AV::l({AV::s("a"), AV::null(false)}), p + "Null attribute value types must have the value of true"},
           {AV::m({{"a", AV::m({{"b", AV::ss({})}})}}), p + "An string set  may not be empty"},
           {nest(AV::s("x"), 32), ""},
           {nest(AV::s("x"), 33), "Nesting level exceeds limit of 32"},
           {nest(AV::l({}), 32), ""},
           {nest(AV::l({}), 33), "Nesting level exceeds limit of 32"},
       }) {
    // The shown value is cut to 80 characters because the deeply nested cases would otherwise
    // flood the failure output.
    EXPECT_EQ(error_of(validate_attribute_value(c.value, 0)), c.error) << c.value.debug_text().substr(0, 80);
  }
  EXPECT_EQ(error_of(validate_item_attribute_values({{"a", AV::s("x")}, {"b", AV::null(false)}})),
            p + "Null attribute value types must have the value of true");
  EXPECT_EQ(error_of(validate_item_attribute_values({})), "");
}

// The first two values would fail the full check, one for the bad number inside the list and the
// other for its 40 levels, yet pass as key values. The same list is then given to the full check
// to show the difference, and a bad number at the top level still fails.
TEST(AttributeValues, KeyValuesCheckTopLevelOnly) {
  EXPECT_EQ(error_of(validate_key_attribute_values({{"pk", AV::l({AV::n("x")})}})), "");
  EXPECT_EQ(error_of(validate_key_attribute_values({{"pk", nest(AV::s("x"), 40)}})), "");
  EXPECT_EQ(error_of(validate_attribute_value(AV::l({AV::n("x")}), 0)),
            "The parameter cannot be converted to a numeric value: x");
  EXPECT_EQ(error_of(validate_key_attribute_values({{"pk", AV::n("x")}})),
            "The parameter cannot be converted to a numeric value: x");
}

// The key is the sign, the significant digits and an exponent, the digits read as a fraction after
// "0.". So -12.50 is -0.125 times 10 to the 2nd, giving -125E2, and 0.001 is 0.1 times 10 to the
// -2nd, giving 1E-2. Zero has one key, without sign or exponent, and surrounding blanks are
// dropped.
TEST(Normalize, DedupKeys) {
  for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"-12.50", "-125E2"}, {"0.001", "1E-2"}, {"1.0", "1E1"}, {"10E-1", "1E1"}, {"-0", "0"}, {"0.000", "0"},
           {" 7 ", "7E1"}}) {
    EXPECT_EQ(normalize_number_for_dedup(in), out) << in;
  }
}

// Four of the five members are spellings of 1, so they collapse to the first, and 2.50 loses its
// trailing zero. First occurrences keep their places: the binary set stays 02, 01 and is not
// sorted.
TEST(Normalize, SetsAndNumbers) {
  AV ns = AV::ns({"1", "1.0", "01", "2.50", "10E-1"});
  EXPECT_TRUE(normalize_attribute_sets(ns));
  EXPECT_EQ(ns, AV::ns({"1", "2.5"}));
  AV ss = AV::ss({"a", "b", "a"});
  EXPECT_TRUE(normalize_attribute_sets(ss));
  EXPECT_EQ(ss, AV::ss({"a", "b"}));
  AV bs = AV::bs({"\x02", "\x01", "\x02"});
  EXPECT_TRUE(normalize_attribute_sets(bs));
  EXPECT_EQ(bs, AV::bs({"\x02", "\x01"}));
  // Already canonical: nothing changes, and that is reported.
  for (AV same : {AV::n("1.5"), AV::ns({"2", "1"}), AV::ss({"b", "a"}), AV::s("1.0"),
                  AV::l({AV::n("3"), AV::m({{"k", AV::n("-4")}})})}) {
    const AV before = same;
    EXPECT_FALSE(normalize_attribute_sets(same));
    EXPECT_EQ(same, before);
  }
  AV one_number = AV::ns({"2", "2.0"});  // a duplicate only
  EXPECT_TRUE(normalize_attribute_sets(one_number));
  AV padded = AV::ns({"2", "03"});  // a member not canonical only
  EXPECT_TRUE(normalize_attribute_sets(padded));

  // Covers the recursion: the number and the set to change sit in a list inside a map. Comparing
  // the JSON text checks the spelling as well, 1E+3 becoming 1000 while the string "1.0" stays as
  // it is.
  types::Item item = {{"n", AV::n("+1.500")},
                      {"nested", AV::m({{"l", AV::l({AV::n("1E+3"), AV::ns({"5", "5.0"})})}})},
                      {"s", AV::s("1.0")}};
  EXPECT_TRUE(normalize_item_sets(item));
  EXPECT_EQ(types::item_to_json(item),
            R"({"n":{"N":"1.5"},"nested":{"M":{"l":{"L":[{"N":"1000"},{"NS":["5"]}]}}},"s":{"S":"1.0"}})");
}

}  // namespace
}  // namespace tessaloy::validation
