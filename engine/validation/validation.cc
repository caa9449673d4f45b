/*
 * Checks table names, index definitions and attribute values against DynamoDB-style rules, and
 * rewrites numbers and sets into one normal form. Rejections go out as validation errors built by
 * fail, with wording taken from the shared texts. Table name rules gather their messages into one
 * combined error, while index and value checks stop at the first broken rule. Value checks share
 * check_value, and the caller decides whether it descends into lists and maps. The normalizing
 * functions change values in place and silently drop set duplicates that check_value would reject,
 * so a duplicate can only be reported if validation runs first.
 */
#include "engine/validation/validation.h"

#include <unordered_set>

#include "common/encoding/base64.h"
#include "common/text/ascii.h"
#include "engine/types/number.h"
#include "engine/validation/texts.h"

namespace tessaloy::validation {

namespace {

using errors::TessaloyError;
using types::AttributeValue;
using types::Kind;

common::Err<TessaloyError> fail(std::string message) { return common::Err{TessaloyError::validation(std::move(message))}; }

// A number text checked by DynamoDB's number rules, a broken one failing as Validation.
errors::Status check_number(std::string_view text) {
  auto checked = types::validate_dynamo_number(text);
  if (!checked) return fail(std::move(checked).error().text);
  return {};
}

using common::text::fill;
using common::text::join;

// The set rules and the rules of scalar kinds; `nested` checks each L/M member (or not).
template <class Nested>
errors::Status check_value(const AttributeValue& v, Nested nested) {
  switch (v.kind()) {
    case Kind::S:
    case Kind::B:
    case Kind::Bool: return {};
    case Kind::N: return check_number(v.text());
    // A Null value must carry a true flag; false is refused, not read as absent.
    case Kind::Null:
      if (!v.flag()) return fail(std::string(texts::kNullNotTrue));
      return {};
    case Kind::SS: {
      const auto& xs = v.members();
      if (xs.empty()) return fail(std::string(texts::kEmptyStringSet));
      // The views point into the members themselves, which stay unchanged while the set lives, so
      // no strings are copied.
      std::unordered_set<std::string_view> seen;
      for (const auto& x : xs)
        if (!seen.insert(x).second) return fail(fill(texts::kStringSetDuplicates, join(xs, ", ")));
      return {};
    }
    case Kind::NS: {
      const auto& xs = v.members();
      if (xs.empty()) return fail(std::string(texts::kEmptyNumberSet));
      // Every member is checked before any is normalized, so a malformed number is reported as
      // such and not as a duplicate, whatever its position.
      for (const auto& x : xs) QV_TRY(check_number(x));
      // Duplicates are judged on normalized text, so two spellings of one number collide. The set
      // owns its strings because normalization yields new ones.
      std::unordered_set<std::string> seen;
      for (const auto& x : xs)
        if (!seen.insert(types::normalize_dynamo_number(x)).second)
          return fail(std::string(texts::kNumberSetDuplicates));
      return {};
    }
    case Kind::BS: {
      const auto& xs = v.members();
      if (xs.empty()) return fail(std::string(texts::kEmptyBinarySet));
      std::unordered_set<std::string_view> seen;
      for (const auto& x : xs) {
        if (!seen.insert(x).second) {
          // Binary members are encoded only once a duplicate is found, as raw bytes can't be shown
          // in a message. The whole set is listed, not just the repeated member.
          std::vector<std::string> encoded;
          encoded.reserve(xs.size());
          for (const auto& y : xs) encoded.push_back(common::encoding::encode(y));
          return fail(fill(texts::kBinarySetDuplicates, join(encoded, ", ")));
        }
      }
      return {};
    }
    case Kind::L:
      for (const auto& e : v.list()) QV_TRY(nested(e));
      return {};
    case Kind::M:
      for (const auto& [_, e] : v.map()) QV_TRY(nested(e));
      return {};
  }
  return {};
}

// True when a member was removed (the others keep their order).
template <class Key>
bool dedup(AttributeValue::Strings& xs, Key key) {
  std::unordered_set<std::string> seen;
  AttributeValue::Strings kept;
  kept.reserve(xs.size());
  // The first member with a given key wins, and its original text is kept, not the key. With
  // identity keys, {a, b, a} becomes {a, b} and the result is true.
  for (auto& x : xs)
    if (seen.insert(key(x)).second) kept.push_back(std::move(x));
  // The sizes must be compared before kept is moved back into xs, since a moved-from vector's size
  // can't be relied on.
  const bool removed = kept.size() != xs.size();
  xs = std::move(kept);
  return removed;
}

// Replaces `text` with its canonical form; true when that differs.
bool normalize_number_text(std::string& text) {
  // Text that is already a canonical integer skips building a normalized copy.
  if (types::is_canonical_integer(text)) return false;
  std::string canonical = types::normalize_dynamo_number(text);
  if (canonical == text) return false;
  text = std::move(canonical);
  return true;
}

}  // namespace

std::string null_member_message(std::string_view path) {
  return fill(texts::null_constraint<"{}", texts::kNotBeNull>, path);
}

std::string value_at_message(std::string_view value, std::string_view path, std::string_view rest) {
  // The rest is appended after filling, so braces inside it are not taken for placeholders.
  return fill(texts::joined<texts::kValueOpen, "{}", texts::kValueAtPath, "{}">, {value, path}) + std::string(rest);
}

std::string enum_value_message(std::string_view value, std::string_view path, std::string_view set_text) {
  return value_at_message(value, path, std::string(texts::must<texts::kEnumValueSet>) + std::string(set_text));
}

bool matches_name_pattern(std::string_view name) {
  // Only ASCII letters, digits, '_', '.' and '-' pass. An empty name passes too, so callers have
  // to test for emptiness or length themselves.
  for (unsigned char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
              c == '-';
    if (!ok) return false;
  }
  return true;
}

std::vector<std::string> table_name_constraint_errors(std::optional<std::string_view> name, bool for_existing_table) {
  std::vector<std::string> out;
  if (!name) {
    out.push_back(null_member_message("tableName"));
    return out;
  }
  const std::string_view n = *name;
  // For an existing table, an empty name gives one message and there is no lower length limit, so
  // "ab" is accepted here.
  if (for_existing_table) {
    if (n.empty()) {
      out.emplace_back(texts::kTableNameEmpty);
      return out;
    }
    if (!matches_name_pattern(n)) out.push_back(fill(texts::kTableNamePattern, n));
    if (n.size() > 255) out.push_back(fill(texts::kTableNameTooLong, n));
    return out;
  }
  // For a new table, messages add up: "" or "a!" yields both the pattern and the too-short
  // message. Lengths count bytes, and 3 and 255 are both allowed.
  if (n.empty() || !matches_name_pattern(n)) out.push_back(fill(texts::kTableNamePattern, n));
  if (n.size() < 3) {
    out.push_back(fill(texts::kTableNameTooShort, n));
  } else if (n.size() > 255) {
    out.push_back(fill(texts::kTableNameTooLong, n));
  }
  return out;
}

std::optional<std::string> format_validation_errors(const std::vector<std::string>& messages) {
  // No messages means the name is valid, which callers see as nullopt. Otherwise the text starts
  // with the count, and the plural "s" is left out only for exactly one message.
  if (messages.empty()) return std::nullopt;
  return std::to_string(messages.size()) + std::string(texts::kValidationError) + (messages.size() == 1 ? "" : "s") +
         std::string(texts::kDetected) + join(messages, "; ");
}

errors::Status validate_table_name(std::string_view name) {
  if (auto text = format_validation_errors(table_name_constraint_errors(name, true))) return fail(std::move(*text));
  return {};
}

errors::Status validate_gsi(const types::GlobalSecondaryIndex& index,
                            const std::vector<types::AttributeDefinition>& attribute_definitions) {
  const std::string& name = index.index_name;
  // The length test comes first, so an empty name never reaches the pattern test, which would let
  // it through.
  if (name.size() < 3 || name.size() > 255) return fail(fill(texts::kNewGsiNameLength, name));
  if (!matches_name_pattern(name)) return fail(fill(texts::kNewGsiNamePattern, name));
  QV_TRY(validate_key_schema(index.key_schema));
  QV_TRY(validate_projection(index.projection));
  QV_TRY(validate_key_attributes_in_definitions(index.key_schema, attribute_definitions));
  return {};
}

errors::Status validate_key_schema(const std::vector<types::KeySchemaElement>& key_schema) {
  if (key_schema.empty() || key_schema.size() > 2) return fail(std::string(texts::kKeySchemaTooLong));
  if (key_schema[0].key_type != types::KeyType::HASH) return fail(std::string(texts::kFirstKeyNotHash));
  if (key_schema.size() == 2) {
    // Equal names are tested before the second key's type, so two HASH elements on one attribute
    // report the shared name.
    if (key_schema[0].attribute_name == key_schema[1].attribute_name)
      return fail(std::string(texts::kHashAndRangeSameName));
    if (key_schema[1].key_type != types::KeyType::RANGE) return fail(std::string(texts::kSecondKeyNotRange));
  }
  return {};
}

errors::Status validate_projection(const types::Projection& projection) {
  if (!projection.projection_type) return fail(std::string(texts::kUnknownProjectionType));
  // An absent list ends the check here, so the switch judges only lists that were given. Even an
  // empty one is refused for ALL and KEYS_ONLY.
  if (!projection.non_key_attributes) return {};
  switch (*projection.projection_type) {
    case types::ProjectionType::ALL: return fail(std::string(texts::kAllWithNonKey));
    case types::ProjectionType::KEYS_ONLY: return fail(std::string(texts::kKeysOnlyWithNonKey));
    case types::ProjectionType::INCLUDE:
      if (projection.non_key_attributes->empty()) return fail(std::string(texts::kNonKeyEmpty));
      return {};
  }
  return {};
}

std::string keys_not_defined_message(const std::vector<std::string>& keys, const std::vector<std::string>& definitions) {
  return fill(texts::kKeysNotDefined, {join(keys, ", "), join(definitions, ", ")});
}

errors::Status validate_key_attributes_in_definitions(const std::vector<types::KeySchemaElement>& key_schema,
                                                      const std::vector<types::AttributeDefinition>& definitions) {
  for (const auto& key : key_schema) {
    bool defined = false;
    for (const auto& d : definitions)
      if (d.attribute_name == key.attribute_name) defined = true;
    // Only the first undefined key is named, next to all defined attributes. Definitions that no
    // key uses are not refused.
    if (!defined) {
      std::vector<std::string> names;
      names.reserve(definitions.size());
      for (const auto& d : definitions) names.push_back(d.attribute_name);
      return fail(keys_not_defined_message({key.attribute_name}, names));
    }
  }
  return {};
}

errors::Status validate_attribute_value(const AttributeValue& value, int depth) {
  // The top value has depth 0 and each list or map level adds 1, so depth kMaxNestingDepth still
  // passes and the next fails. This also bounds the recursion.
  if (depth > kMaxNestingDepth) return fail(std::string(texts::kNestingTooDeep));
  return check_value(value, [depth](const AttributeValue& e) { return validate_attribute_value(e, depth + 1); });
}

errors::Status validate_item_attribute_values(const types::Item& item) {
  for (const auto& [_, v] : item) QV_TRY(validate_attribute_value(v, 0));
  return {};
}

errors::Status validate_key_attribute_values(const types::Item& values) {
  for (const auto& [_, v] : values) QV_TRY(validate_top_level_attribute_value(v));
  return {};
}

errors::Status validate_top_level_attribute_value(const types::AttributeValue& value) {
  // Nested members are accepted unseen: a list or map passes whatever it holds, while scalars and
  // sets get the full check.
  return check_value(value, [](const AttributeValue&) -> errors::Status { return {}; });
}

std::string normalize_number_for_dedup(std::string_view number_text) {
  std::string_view t = types::trim_unicode_whitespace(number_text);
  bool negative = !t.empty() && t[0] == '-';
  if (negative) t.remove_prefix(1);
  types::NumberParts parts = types::parse_number_parts(t);
  // Without digits the sign is dropped, so negative and positive zero share the key "0".
  if (parts.digits.empty()) return "0";
  std::string key = negative ? "-" : "";
  for (auto d : parts.digits) key.push_back(static_cast<char>('0' + d));
  // The 'E' keeps digits and exponent apart. Digits 1 with exponent 12 and digits 11 with exponent
  // 2 would otherwise both give "112"; here they give "1E12" and "11E2".
  key.push_back('E');
  key += std::to_string(parts.exponent);
  return key;
}

bool normalize_attribute_sets(AttributeValue& value) {
  bool changed = false;
  switch (value.kind()) {
    case Kind::N: changed = normalize_number_text(value.text()); break;
    case Kind::SS:
    case Kind::BS: changed = dedup(value.members(), [](const std::string& x) { return x; }); break;
    case Kind::NS:
      // Duplicates go first, compared by numeric key, and then the surviving members are rewritten
      // to canonical text.
      changed = dedup(value.members(), [](const std::string& x) { return normalize_number_for_dedup(x); });
      for (auto& x : value.members()) changed = normalize_number_text(x) || changed;
      break;
    case Kind::L:
      // The call must stand left of ||. With changed first, short-circuiting would skip the
      // remaining elements after the first change.
      for (auto& e : value.list()) changed = normalize_attribute_sets(e) || changed;
      break;
    case Kind::M:
      for (auto& [_, e] : value.map()) changed = normalize_attribute_sets(e) || changed;
      break;
    default: break;
  }
  return changed;
}

bool normalize_item_sets(types::Item& item) {
  bool changed = false;
  for (auto& [_, v] : item) changed = normalize_attribute_sets(v) || changed;
  return changed;
}

}  // namespace tessaloy::validation
