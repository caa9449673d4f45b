// Resolution of a saved query into a key-condition query (declared in saved_query.h).
#include <string>
#include <utility>

#include "src/aws/text.h"
#include "src/dynamo/saved_query.h"

namespace quorvane::dynamo::saved_query {

namespace {

using aws::fill;

// Returns a pointer into `object` rather than a copy, so it is valid while that value lives
// unchanged. Null means no such member or not an object; a member holding JSON null still gives a
// pointer.
const Value* member(const Value& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// Absent, non-string and empty members all come back as "", so a caller that must tell them apart
// has to ask `member` as well.
std::string text_member(const Value& object, const char* name) {
  const Value* v = member(object, name);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// The elements of a list member; none when it is absent or not a list.
const Value& list_member(const Value& object, const char* name) {
  // Static because callers keep the address of the returned list: a local array would be gone by
  // the time the key schema is walked.
  static const Value kEmpty = Value::array();
  const Value* v = member(object, name);
  return v && v->is_array() ? *v : kEmpty;
}

// The first key-schema element of the type, by its attribute name.
std::optional<std::string> key_of_type(const Value& key_schema, std::string_view key_type) {
  for (const Value& e : key_schema) {
    if (text_member(e, "KeyType") == key_type) return text_member(e, "AttributeName");
  }
  return std::nullopt;
}

// A key schema gives an attribute's name and role but not its type, so the type is looked up by
// name in the table-level definitions, for index keys too.
common::Result<KeyAttribute> typed_attribute(const Value& table, const std::string& name,
                                             const std::string& table_label) {
  static constexpr std::string_view kUnknownKeyType = "key attribute '{}' has no known type on table '{}'";

  for (const Value& d : list_member(table, "AttributeDefinitions")) {
    if (text_member(d, "AttributeName") != name) continue;
    std::string type = text_member(d, "AttributeType");
    if (type == "S") return KeyAttribute{name, KeyKind::String};
    if (type == "N") return KeyAttribute{name, KeyKind::Number};
    if (type == "B") return KeyAttribute{name, KeyKind::Binary};
    // The name was found with a type outside S, N and B; it ends in the same error as a name that
    // is not defined.
    break;
  }
  return common::Err{fill(kUnknownKeyType, {name, table_label})};
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

}  // namespace

// Starts from the table's own key schema and swaps in the index's when one is named. The partition
// key is required; the sort key stays unset when the schema has no RANGE element.
common::Result<IndexKeys> index_keys_from_describe(const Value& describe,
                                                   const std::optional<std::string>& index_name) {
  static constexpr std::string_view kNoTable = "DescribeTable returned no table description";
  static constexpr std::string_view kIndexNotFound = "index '{}' not found on table '{}'";
  static constexpr std::string_view kNoPartitionKey = "table '{}' has no partition key";
  static constexpr std::string_view kTableWord = "table";

  const Value* table = member(describe, "Table");
  if (table == nullptr || !table->is_object()) return common::Err{std::string(kNoTable)};
  const Value* label_value = member(*table, "TableName");
  const std::string label =
      label_value && label_value->is_string() ? label_value->get<std::string>() : std::string(kTableWord);

  const Value* schema = &list_member(*table, "KeySchema");
  if (index_name) {
    const Value* found = nullptr;
    // Global indexes are searched first and the first match is kept, so a name present in both
    // lists resolves to the global one.
    for (const char* kind : {"GlobalSecondaryIndexes", "LocalSecondaryIndexes"}) {
      for (const Value& index : list_member(*table, kind)) {
        // The extra checks matter for an empty `index_name`: an index without a name also reads as
        // "" and would otherwise match it.
        if (found == nullptr && text_member(index, "IndexName") == *index_name &&
            member(index, "IndexName") != nullptr && member(index, "IndexName")->is_string()) {
          // An index without a key schema yields the empty list, not null, so it is reported as
          // having no partition key rather than as not found.
          found = &list_member(index, "KeySchema");
        }
      }
    }
    if (found == nullptr) return common::Err{fill(kIndexNotFound, {*index_name, label})};
    schema = found;
  }

  auto hash = key_of_type(*schema, "HASH");
  if (!hash) return common::Err{fill(kNoPartitionKey, {label})};
  IndexKeys keys;
  keys.partition_key = QV_TRY(typed_attribute(*table, *hash, label));
  if (auto range = key_of_type(*schema, "RANGE")) {
    // A declared sort key of unknown type fails the whole call instead of being treated as a key
    // without a sort part.
    keys.sort_key = QV_TRY(typed_attribute(*table, *range, label));
  }
  return keys;
}

bool range_is_inverted(const Value& start, const Value& end) {
  if (start.is_string() && end.is_string()) {
    // Compares by unsigned bytes, so "Z" (0x5A) sorts before "a" (0x61) and "ab" after its prefix
    // "a".
    return start.get_ref<const std::string&>().compare(end.get_ref<const std::string&>()) > 0;
  }
  // Converting both to double puts signed, unsigned and fractional numbers on one scale: 10
  // against 9.5 is inverted, 5 against 5.0 is not.
  if (start.is_number() && end.is_number()) return start.get<double>() > end.get<double>();
  return false;
}

// Builds the condition in stages: the partition part is mandatory, and the function returns early
// with just that when the key has no sort part or the sort value is blank.
common::Result<ResolvedSavedQuery> resolve_saved_query(const SavedQuery& query, const IndexKeys& keys,
                                                       const ParamValues& values) {
  static constexpr std::string_view kEmptyPartitionKey = "partition key is empty (fill in: {})";
  static constexpr std::string_view kBetweenNeedsBoth = "between needs both a start and an end value";
  static constexpr std::string_view kBeginsWithNumber = "begins_with can't be used on number sort key '{}'";
  static constexpr std::string_view kInverted = "between's start is after its end ({} > {})";
  static constexpr std::string_view kInvertedFillIn = "between's start is after its end ({} > {}). Fill in: {}";
  static constexpr std::string_view kPartitionLabel = "partition key";
  static constexpr std::string_view kSortLabel = "sort key";
  static constexpr std::string_view kPartitionExpression = "#pk = :pk";
  static constexpr std::string_view kBeginsWithExpression = " AND begins_with(#sk, :sk)";
  static constexpr std::string_view kBetweenExpression = " AND #sk BETWEEN :skStart AND :skEnd";
  static constexpr std::string_view kCompareExpression = " AND #sk {} :sk";

  // Parsed before anything else, so an unknown operator is an error even on a table without a sort
  // key.
  const SortKeyOperator op = QV_TRY(SortKeyOperator::parse(query.sort_key_operator));
  std::string pk_text = QV_TRY(render_template(query.partition_key_value, values));
  // The filled text is tested, not the blanks: "${tenant}#${id}" with both blank gives "#" and
  // passes, while "${tenant}${id}" gives "" and fails naming tenant and id.
  if (pk_text.empty()) {
    return common::Err{fill(kEmptyPartitionKey, {joined(template_params(query.partition_key_value))})};
  }
  ResolvedSavedQuery out;
  out.index_name = query.index_name;
  out.expression_attribute_names["#pk"] = keys.partition_key.name;
  out.expression_attribute_values[":pk"] = QV_TRY(typed_key_value(pk_text, keys.partition_key, kPartitionLabel));
  out.key_condition_expression = kPartitionExpression;
  // Returning before the sort templates are rendered means a parameter missing from them is no
  // error here.
  if (!keys.sort_key) return out;
  const KeyAttribute& sk = *keys.sort_key;

  std::string start = QV_TRY(render_template(query.sort_key_value, values));
  std::string end;
  // The second value is rendered for between alone; with other operators its template may name
  // parameters that have no value.
  if (op == SortKeyOperator::Between) {
    end = QV_TRY(render_template(query.sort_key_value2, values));
    if (start.empty() != end.empty()) return common::Err{std::string(kBetweenNeedsBoth)};
  }
  // A blank sort value means no sort condition. This must come before "#sk" is registered, because
  // DynamoDB rejects a name that no expression uses.
  if (start.empty()) return out;
  out.expression_attribute_names["#sk"] = sk.name;

  switch (op.kind) {
    case SortKeyOperator::BeginsWith:
      // Tested before the value is typed, so "1" on a number key gets this message although it is
      // a good number.
      if (sk.kind == KeyKind::Number) return common::Err{fill(kBeginsWithNumber, {sk.name})};
      out.expression_attribute_values[":sk"] = QV_TRY(typed_key_value(start, sk, kSortLabel));
      out.key_condition_expression += kBeginsWithExpression;
      break;
    case SortKeyOperator::Between: {
      Value low = QV_TRY(typed_key_value(start, sk, kSortLabel));
      Value high = QV_TRY(typed_key_value(end, sk, kSortLabel));
      // Typed values are compared, not texts: 10 to 9 is inverted on a number key, while "10" to
      // "9" on a string key is in order.
      if (range_is_inverted(low, high)) {
        // Blanks left empty are the likely cause: name them (a name used twice is named twice).
        std::vector<std::string> empty_blanks;
        for (const std::string* tmpl : {&query.sort_key_value, &query.sort_key_value2}) {
          for (auto& name : template_params(*tmpl)) {
            // Both templates have rendered by now, so their parameters have values; the ones
            // picked out here were supplied as empty strings.
            auto it = values.find(name);
            if (it != values.end() && it->second.empty()) empty_blanks.push_back(std::move(name));
          }
        }
        if (empty_blanks.empty()) return common::Err{fill(kInverted, {start, end})};
        return common::Err{fill(kInvertedFillIn, {start, end, joined(empty_blanks)})};
      }
      out.expression_attribute_values[":skStart"] = std::move(low);
      out.expression_attribute_values[":skEnd"] = std::move(high);
      out.key_condition_expression += kBetweenExpression;
      break;
    }
    // The comparison operators end here: the operator's own text goes into the pattern, so "<="
    // gives " AND #sk <= :sk".
    default:
      out.expression_attribute_values[":sk"] = QV_TRY(typed_key_value(start, sk, kSortLabel));
      out.key_condition_expression += fill(kCompareExpression, {op.text()});
      break;
  }
  return out;
}

}  // namespace quorvane::dynamo::saved_query
