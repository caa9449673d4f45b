// Saved queries: named, parameterised key queries of one table, with `${name}` blanks in
// their key values that are filled in only when a query runs, and their resolution into the
// key-condition query that DynamoDB's Query takes.
//
//   auto q = common::json::from_value<SavedQuery>(stored);          // reader's texts
//   auto text = render_template("USER#${id}", {{"id", "42"}});       // "USER#42"
//   auto keys = index_keys_from_describe(describe_output, q->index_name);
//   auto resolved = resolve_saved_query(*q, *keys, values);
//
// Every function here is pure: no state, no locks, no logging; failures are one text.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/record.h"
#include "common/json/value.h"
#include "common/result.h"

namespace quorvane::dynamo::saved_query {

using common::json::Value;

// One declared blank of a saved query's templates. Read from an object (other members
// dropped) or from an array of one or two strings, name first; always written with both.
struct SavedQueryParam {
  std::string name;
  std::string description;

  bool operator==(const SavedQueryParam&) const = default;

  static constexpr std::string_view json_name = "SavedQueryParam";
  static constexpr auto json_fields() {
    return common::json::fields(common::json::field("name", &SavedQueryParam::name),
                           common::json::field("description", &SavedQueryParam::description).or_default());
  }
};

inline constexpr std::uint32_t kDefaultQueryLimit = 100;
inline constexpr std::string_view kDefaultSortKeyOperator = "begins_with";

// A saved query as stored in a profile's `savedQueries`. Members this record does not name
// travel along in `extra`, so whatever the user interface adds survives every save.
struct SavedQuery {
  std::string id;
  std::string name;
  std::optional<std::string> index_name;
  std::string partition_key_value;
  std::string sort_key_value;
  std::string sort_key_value2;
  std::string sort_key_operator{kDefaultSortKeyOperator};
  std::uint32_t query_limit = kDefaultQueryLimit;
  std::string updated_at;
  std::string description;
  std::vector<SavedQueryParam> params;
  common::json::Extra extra;

  bool operator==(const SavedQuery&) const = default;

  static constexpr std::string_view json_name = "SavedQuery";
  static constexpr auto json_fields() {
    using common::json::field;
    return common::json::fields(
        field("id", &SavedQuery::id), field("name", &SavedQuery::name),
        field("indexName", &SavedQuery::index_name).write_null(),
        field("partitionKeyValue", &SavedQuery::partition_key_value).or_default(),
        field("sortKeyValue", &SavedQuery::sort_key_value).or_default(),
        field("sortKeyValue2", &SavedQuery::sort_key_value2).or_default(),
        field("sortKeyOperator", &SavedQuery::sort_key_operator).or_default(),
        field("queryLimit", &SavedQuery::query_limit).or_default(),
        field("updatedAt", &SavedQuery::updated_at).or_default(),
        field("description", &SavedQuery::description).or_default().skip_if_empty(),
        field("params", &SavedQuery::params).or_default().skip_if_empty(),
        common::json::rest(&SavedQuery::extra));
  }
};

// The comparison of the sort-key condition.
struct SortKeyOperator {
  enum Kind : std::uint8_t { Eq, Lt, Le, Gt, Ge, BeginsWith, Between };
  Kind kind = BeginsWith;

  constexpr SortKeyOperator(Kind k) : kind(k) {}  // NOLINT: a kind is an operator
  bool operator==(const SortKeyOperator&) const = default;

  // Exact, case-sensitive, untrimmed; "unknown sort key operator '{}'" otherwise.
  static common::Result<SortKeyOperator> parse(std::string_view text);
  // "=", "<", "<=", ">", ">=", "begins_with", "between".
  std::string_view text() const;
};

// One piece of a split template: literal text, or the name of a blank. Views into the
// template, valid while it lives.
struct Segment {
  enum class Kind { Literal, Param } kind = Kind::Literal;
  std::string_view text;
  bool operator==(const Segment&) const = default;
};

// Parameter values by exact name; used as given (no trimming, no escaping).
using ParamValues = std::map<std::string, std::string, std::less<>>;

// Splits a template: "${name}" (name of ASCII letters, digits, "_", "-", ".") is a blank,
// "$${" stands for the text "${", anything else is literal text.
std::vector<Segment> segments(std::string_view tmpl);
// The filled-in text; the first blank without a value fails with "missing parameter '{}'".
common::Result<std::string> render_template(std::string_view tmpl, const ParamValues& values);
// The blanks' names, each once, in order of first appearance.
std::vector<std::string> template_params(std::string_view tmpl);

enum class KeyKind { String, Number, Binary };

// One key attribute of a table or index.
struct KeyAttribute {
  std::string name;
  KeyKind kind = KeyKind::String;
  bool operator==(const KeyAttribute&) const = default;
};

// The plain JSON value sent for a filled-in key text: the text for a string key; for a
// number key a signed or unsigned 64-bit integer, else a float of at most 15 significant
// digits. `label` names the key in messages ("partition key", "sort key").
common::Result<Value> typed_key_value(std::string_view text, const KeyAttribute& key,
                                      std::string_view label);

// ---- resolution ----

// The key attributes of one table or index.
struct IndexKeys {
  KeyAttribute partition_key;
  std::optional<KeyAttribute> sort_key;
  bool operator==(const IndexKeys&) const = default;
};

// The key-condition query a saved query resolves to.
struct ResolvedSavedQuery {
  std::string key_condition_expression;
  std::optional<std::string> index_name;
  Value expression_attribute_names = Value::object();
  Value expression_attribute_values = Value::object();
};

// The keys of the table, or of its secondary index `index_name` (global ones first), in a
// DescribeTable output ({"Table": {...}}).
common::Result<IndexKeys> index_keys_from_describe(const Value& describe,
                                                   const std::optional<std::string>& index_name);

// Fills the query's templates with `values` and builds "#pk = :pk" with its sort-key
// condition. `keys` must belong to the query's own table or index.
common::Result<ResolvedSavedQuery> resolve_saved_query(const SavedQuery& query, const IndexKeys& keys,
                                                       const ParamValues& values);

// True when `start` lies strictly after `end`: two strings by their bytes, two numbers as
// floats; any other pair is in order.
bool range_is_inverted(const Value& start, const Value& end);

// ---- schemas for the assistant tools ----

// The "$defs" entry of "SavedQueryParam" (JSON Schema 2020-12).
common::json::OrderedValue saved_query_param_schema();
// "Array_of_SavedQueryParam": an inline array schema whose items refer to the definition.
common::json::OrderedValue saved_query_params_schema();

}  // namespace quorvane::dynamo::saved_query
