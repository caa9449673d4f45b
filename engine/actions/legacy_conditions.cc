/*
 * Takes a legacy condition map from raw JSON to expression text in stages. The two validate
 * functions judge the raw value, read_filter_conditions makes it a map,
 * check_conditions_convertible refuses entries that would give no clause, and the two convert
 * functions write the clauses. The convert functions leave out an entry whose value count does not
 * fit, so the convertibility check has to run before them. Each conversion keeps its own counters
 * and fills text, values and names together, so a placeholder in the text has its entry in one of
 * the maps.
 */
#include "engine/actions/legacy_conditions.h"

#include <algorithm>
#include <span>
#include <utility>

#include "common/text/ascii.h"
#include "engine/actions/legacy_common.h"
#include "engine/actions/read_op_common.h"
#include "engine/validation/texts.h"
#include "engine/validation/validation.h"

namespace tessaloy::actions::legacy_conditions {

using common::Err;
using errors::TessaloyError;
using types::Kind;
namespace texts = validation::texts;

namespace {

constexpr std::string_view kKeyConditionsMember = "KeyConditions";

// The placeholders a condition map's expression uses: the name of an attribute that is a
// word, the numbered name of any other, and the values.
struct Placeholders {
  std::string_view name;
  // The fourth character keeps the two name forms apart, "#qf_" against "#qfn", so no attribute
  // name can make a word placeholder equal a numbered one.
  std::string_view numbered_name;
  std::string_view value;
};
constexpr Placeholders kFilterPlaceholders{"#qf_", "#qfn_", ":qf_v"};
constexpr Placeholders kKeyPlaceholders{"#kc_", "#kcn_", ":kc_v"};

using common::text::to_upper_ascii;
using legacy::count_fits;
using legacy::needed_count;
using legacy::one_of;
using legacy::wrong_count;
using read_op::clean_reader_text;
using read_op::value_fault;
using read_op::ValueFault;

using Comparison = std::pair<std::string_view, std::string_view>;

// The clause `name symbol value` of an operator among `comparisons` (the operator word and
// its symbol), written when the condition has its one value; false when `op` is none of them.
template <class Value>
bool add_comparison(std::string_view op, std::span<const Comparison> comparisons, size_t n, const std::string& name,
                    Value& value, std::vector<std::string>& clauses) {
  for (const auto& [word, symbol] : comparisons) {
    if (op != word) continue;
    // A wrong count adds no clause but still returns true: the operator is recognised, so the
    // caller must not try its other branches. value(0) is called just when n is 1, as it
    // dereferences a list that may be absent.
    if (n == 1) clauses.push_back(name + " " + std::string(symbol) + " " + value(0));
    return true;
  }
  return false;
}

// The kind a raw value names first, in the service's order of kinds.
std::optional<std::string_view> first_kind(const common::json::Value& v) {
  // The order of this list decides, not the order in the JSON: {"N":"1","S":"x"} gives S.
  for (std::string_view k : {"S", "N", "B", "BOOL", "NULL", "SS", "NS", "BS", "M", "L"}) {
    if (v.contains(std::string(k))) return k;
  }
  return std::nullopt;
}

bool kind_allowed(std::string_view op, std::string_view kind) {
  if (one_of(op, {"LT", "LE", "GT", "GE", "IN", "BETWEEN"})) return one_of(kind, {"S", "N", "B"});
  if (op == "BEGINS_WITH") return one_of(kind, {"S", "B"});
  if (one_of(op, {"CONTAINS", "NOT_CONTAINS"})) return one_of(kind, {"S", "N", "B", "BOOL", "NULL"});
  return true;
}

bool is_word(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Adds one value placeholder for `value`; the counter grows by one.
std::string add_value(ConvertedConditions& out, std::string_view prefix, std::uint32_t& counter,
                      const types::AttributeValue& value) {
  // One counter serves the whole conversion, so numbers run on across attributes and no
  // placeholder is used twice.
  std::string placeholder = std::string(prefix) + std::to_string(counter++);
  out.values.insert_or_assign(placeholder, value);
  return placeholder;
}

}  // namespace

errors::Status validate_filter_conditions_raw(const std::optional<common::json::Value>& raw, std::string_view) {
  if (!raw || !raw->is_object()) return {};
  for (const auto& [attr, entry] : raw->items()) {
    if (!entry.is_object()) continue;
    auto list = entry.find("AttributeValueList");
    if (list == entry.end() || !list->is_array() || list->empty()) continue;
    for (const auto& element : *list) {
      auto value = types::read_attribute_value(element);
      if (!value) {
        std::string text = clean_reader_text(value.error());
        switch (value_fault(value.error())) {
          case ValueFault::kEmpty: return Err{TessaloyError::validation(std::string(texts::kSuppliedEmpty))};
          case ValueFault::kMoreThanOneType:
            return Err{TessaloyError::validation(std::string(texts::kMoreThanOneType))};
          case ValueFault::kBadNumber: return Err{TessaloyError::validation(std::move(text))};
          case ValueFault::kOther: break;
        }
        continue;  // any later reader of the member meets the fault again
      }
      // The validator takes a whole item, so each value is wrapped alone under its attribute's
      // name.
      types::Item one;
      one.emplace(attr, std::move(value).value());
      QV_TRY(validation::validate_key_attribute_values(one));
    }
  }
  return {};
}

errors::Status validate_filter_condition_args(const std::optional<common::json::Value>& raw) {
  if (!raw || !raw->is_object()) return {};
  for (const auto& [attr, entry] : raw->items()) {
    if (!entry.is_object()) continue;
    auto op_it = entry.find("ComparisonOperator");
    if (op_it == entry.end() || !op_it->is_string()) continue;
    const std::string op = op_it->get<std::string>();
    auto list = entry.find("AttributeValueList");
    const bool is_list = list != entry.end() && list->is_array();
    // A list that is missing or not an array counts as zero values, so EQ without a list fails
    // with 0 against 1, while NULL passes.
    const size_t n = is_list ? list->size() : 0;
    auto needed = needed_count(op);
    // The operator is matched as spelled: "eq" gives no count and is left to
    // check_conditions_convertible, which upper-cases it.
    if (!needed) continue;
    if (!count_fits(*needed, n)) return Err{wrong_count(op)};
    // The first value's kind is judged, and after the count: BEGINS_WITH with one N passes 1 == 1,
    // then fails because N is neither S nor B.
    if (is_list && n > 0 && (*list)[0].is_object()) {
      auto kind = first_kind((*list)[0]);
      if (kind && !kind_allowed(op, *kind))
        return Err{TessaloyError::validation(common::text::fill(texts::kOperatorNotForKind, {op, *kind}))};
    }
  }
  return {};
}

errors::Result<FilterConditionMap> read_filter_conditions(const common::json::Value& raw) {
  auto m = common::json::from_value<FilterConditionMap>(raw);
  if (m) return std::move(m).value();
  return Err{legacy::read_failure(m.error())};
}

errors::Status check_conditions_convertible(const FilterConditionMap& conditions, std::string_view member) {
  const bool key_conditions = member == kKeyConditionsMember;
  for (const auto& [attr, c] : conditions) {
    // The upper-cased copy is for lookup; the messages quote the request's spelling. For "between"
    // with one value, needed is 2 and n is 1, so the refusal names "between".
    const std::string op = to_upper_ascii(c.comparison_operator);
    auto needed = needed_count(op);
    // Unknown key operators fail in the key conversion with their own message.
    if (!needed) {
      if (key_conditions) continue;
      return Err{
          TessaloyError::validation(common::text::fill(texts::kUnsupportedOperator, {member, c.comparison_operator}))};
    }
    if (*needed == 0) continue;  // NULL and NOT_NULL ignore the list
    const size_t n = c.attribute_value_list ? c.attribute_value_list->size() : 0;
    if (!count_fits(*needed, n)) return Err{wrong_count(c.comparison_operator)};
  }
  return {};
}

std::string legacy_name_placeholder(std::string_view prefix, std::string_view numbered_prefix,
                                    const std::string& name, size_t& numbered) {
  // Word names are already distinct, so the counter moves on just for other names. With "a.b",
  // "my-attr" and "plain_1" in map order, the filter prefixes give #qfn_0, #qfn_1 and #qf_plain_1.
  // The caller must keep one counter per expression, or two names would share a placeholder.
  if (is_word(name)) return std::string(prefix) + name;
  return std::string(numbered_prefix) + std::to_string(numbered++);
}

ConvertedConditions convert_filter_conditions(const FilterConditionMap& conditions,
                                              const std::optional<std::string>& conditional_operator) {
  const bool use_or = conditional_operator && to_upper_ascii(*conditional_operator) == "OR";
  ConvertedConditions out;
  std::vector<std::string> clauses;
  std::uint32_t counter = 0;
  size_t numbered = 0;
  for (const auto& [attr, c] : conditions) {
    const std::string name =
        legacy_name_placeholder(kFilterPlaceholders.name, kFilterPlaceholders.numbered_name, attr, numbered);
    out.names.insert_or_assign(name, attr);
    const std::string op = to_upper_ascii(c.comparison_operator);
    const size_t n = c.attribute_value_list ? c.attribute_value_list->size() : 0;
    // The lambda names the condition through a reference of its own: clang before 16
    // refuses to capture a structured binding.
    const auto& cond = c;
    // Each call allots a new placeholder, so a value must be asked for once. The list is
    // dereferenced unchecked; the branches that call this test n first, and n is 0 when the list
    // is absent.
    auto value = [&](size_t i) {
      return add_value(out, kFilterPlaceholders.value, counter, (*cond.attribute_value_list)[i]);
    };
    static constexpr Comparison kComparisons[] = {{"EQ", "="},  {"NE", "<>"}, {"LE", "<="},
                                                  {"LT", "<"},  {"GE", ">="}, {"GT", ">"}};
    if (add_comparison(op, kComparisons, n, name, value, clauses)) continue;
    if (op == "IN" && n >= 1) {
      std::string list;
      for (size_t i = 0; i < n; ++i) {
        if (i) list += ", ";
        list += value(i);
      }
      clauses.push_back(name + " IN (" + list + ")");
    } else if (op == "NULL") {
      clauses.push_back(legacy::not_exists_clause(name));
    } else if (op == "NOT_NULL") {
      clauses.push_back(legacy::exists_clause(name));
    } else if (op == "BETWEEN" && n == 2) {
      // Separate statements fix the numbering: C++ leaves the evaluation order of function
      // arguments open, so two calls inside between_clause could give the low bound the higher
      // number.
      std::string low = value(0);
      std::string high = value(1);
      clauses.push_back(legacy::between_clause(name, low, high));
    } else if (op == "CONTAINS" && n == 1) {
      clauses.push_back("contains(" + name + ", " + value(0) + ")");
    } else if (op == "NOT_CONTAINS" && n == 1) {
      clauses.push_back("NOT contains(" + name + ", " + value(0) + ")");
    } else if (op == "BEGINS_WITH" && n == 1) {
      clauses.push_back("begins_with(" + name + ", " + value(0) + ")");
    }
  }
  // Sorting goes by clause text and comes after numbering, so attribute order decides the
  // placeholder numbers but not where a clause stands. "#" sorts before letters, which puts
  // comparisons ahead of attribute_exists and contains.
  std::sort(clauses.begin(), clauses.end());
  out.text = common::text::join(clauses, use_or ? " OR " : " AND ");
  return out;
}

errors::Result<ConvertedConditions> convert_key_conditions(const KeyConditionMap& conditions,
                                                           const std::optional<std::string>& partition_key) {
  std::vector<std::string> order;
  for (const auto& [attr, _] : conditions) order.push_back(attr);  // byte order already
  // Just the found name moves: with a, b, z and partition key z, the rotation gives z, a, b. If
  // the map lacks the key, byte order stays.
  if (partition_key) {
    auto it = std::find(order.begin(), order.end(), *partition_key);
    if (it != order.end()) std::rotate(order.begin(), it, it + 1);
  }
  ConvertedConditions out;
  std::vector<std::string> clauses;
  std::uint32_t counter = 0;
  size_t numbered = 0;
  for (const auto& attr : order) {
    const KeyCondition& c = conditions.at(attr);
    const std::string name =
        legacy_name_placeholder(kKeyPlaceholders.name, kKeyPlaceholders.numbered_name, attr, numbered);
    out.names.insert_or_assign(name, attr);
    const std::string op = to_upper_ascii(c.comparison_operator);
    const size_t n = c.attribute_value_list ? c.attribute_value_list->size() : 0;
    auto value = [&](size_t i) {
      return add_value(out, kKeyPlaceholders.value, counter, (*c.attribute_value_list)[i]);
    };
    static constexpr Comparison kComparisons[] = {{"EQ", "="}, {"LT", "<"}, {"LE", "<="}, {"GT", ">"}, {"GE", ">="}};
    if (add_comparison(op, kComparisons, n, name, value, clauses)) continue;
    if (op == "BEGINS_WITH") {
      if (n == 1) clauses.push_back("begins_with(" + name + ", " + value(0) + ")");
    } else if (op == "BETWEEN") {
      if (n == 2) {
        std::string low = value(0);
        std::string high = value(1);
        clauses.push_back(legacy::between_clause(name, low, high));
      }
    } else {
      // Reached by unknown operators and by those that filters alone accept, such as NE, IN or
      // CONTAINS. The message carries the upper-cased text, so "foo" is reported as FOO.
      return Err{
          TessaloyError::validation(common::text::fill(texts::kUnsupportedOperator, {kKeyConditionsMember, op}))};
    }
  }
  // The clauses are not sorted as in the filter text, because that would undo the
  // partition-key-first order.
  out.text = common::text::join(clauses, " AND ");
  return out;
}

}  // namespace tessaloy::actions::legacy_conditions
