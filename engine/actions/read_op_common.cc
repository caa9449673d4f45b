/*
 * Settles a read request before its rows are read and closes the page afterwards. A legacy filter
 * is rewritten into expression text with generated placeholders, so convert_legacy_filter has to
 * run before check_filter_projection_select, which parses that text. The parsed filter then goes
 * to check_scalar_key_access, together with the names from key_names, and to parse_and_track.
 * State lives in the caller's optionals, which these functions fill in place; nothing is kept
 * between calls.
 */
#include "engine/actions/read_op_common.h"

#include <algorithm>

#include "common/json/error.h"
#include "common/text/ascii.h"
#include "engine/actions/names.h"
#include "engine/actions/params.h"
#include "engine/actions/start_key.h"
#include "engine/validation/texts.h"

namespace tessaloy::actions::read_op {

using common::text::fill;
namespace condition = expressions::condition;
namespace projection = expressions::projection;
namespace texts = validation::texts;

namespace {

TessaloyError invalid(std::string_view prefix, std::string_view message = {}) {
  return TessaloyError::validation(std::string(prefix) + std::string(message));
}

bool has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

namespace {

// The text without what reads like a position, as a failure read without one loses it.
std::string_view without_position(std::string_view text) {
  size_t at = text.rfind(" at line ");
  if (at != std::string_view::npos && text.find("column", at) != std::string_view::npos) return text.substr(0, at);
  return text;
}

// What a client's text names by the words of the attribute-value reader's texts: no type or
// an empty value, more than one type, a number that does not read. A failure that quotes such
// a text is answered as one of these, as the service answers it.
ValueFault value_fault_of_client_text(std::string_view text) {
  // The tests run in the order of the enum, so a text with the words of several faults gets the
  // earliest.
  if (contains(text, "empty AttributeValue") || (contains(text, "Supplied AttributeValue") && contains(text, "empty")))
    return ValueFault::kEmpty;
  if (contains(text, "more than one datatypes")) return ValueFault::kMoreThanOneType;
  if (contains(text, "cannot be converted to a numeric value") || contains(text, "significant digits") ||
      contains(text, "Number overflow") || contains(text, "Number underflow"))
    return ValueFault::kBadNumber;
  return ValueFault::kOther;
}

// What the failure says it is.
ValueFault value_fault_of_kind(const common::json::Error& failure) {
  using common::json::Fault;
  using types::ReadFault;
  // The own code counts just in combination with the fault: empty or typeless under Other, many
  // types or a bad number under Validation. Other pairings give kOther.
  const auto own = static_cast<ReadFault>(failure.own());
  switch (failure.fault()) {
    case Fault::Other:
      if (own == ReadFault::kEmptyObject || own == ReadFault::kNoType) return ValueFault::kEmpty;
      return ValueFault::kOther;
    case Fault::Validation:
      if (own == ReadFault::kManyTypes) return ValueFault::kMoreThanOneType;
      if (own == ReadFault::kBadNumber) return ValueFault::kBadNumber;
      return ValueFault::kOther;
    case Fault::Syntax:
    case Fault::InvalidType:
    case Fault::InvalidValue:
    case Fault::InvalidLength:
    case Fault::MissingField:
    case Fault::DuplicateField:
    case Fault::UnknownVariant:
      // The JSON reader's own failures, which name no value fault.
      return ValueFault::kOther;
  }
  return ValueFault::kOther;
}

}  // namespace

std::string clean_reader_text(const common::json::Error& failure) {
  if (failure.positioned()) return failure.message();
  // A failure read without a position loses what reads like one.
  return std::string(without_position(failure.message()));
}

// The std::min below relies on the declaration order of ValueFault, so reordering the enum changes
// answers. A failure of kind kBadNumber that quotes "more than one datatypes" comes out as
// kMoreThanOneType, the smaller of the two.
ValueFault value_fault(const common::json::Error& failure) {
  // The client's quoted text loses a position as the whole text would.
  std::string_view quoted = failure.quoted();
  if (!failure.positioned()) quoted = without_position(quoted);
  // The first in order of the kinds (empty, more than one type, bad number, other) that
  // either the failure or the client's text names.
  return std::min(value_fault_of_kind(failure), value_fault_of_client_text(quoted));
}

std::optional<std::string> key_text(const Item& item, const std::string& name) {
  auto it = item.find(name);
  if (it == item.end()) return std::nullopt;
  return it->second.to_key_string();
}

errors::Status check_expression_params(std::initializer_list<Member> legacy, std::initializer_list<Member> expression,
                                       std::vector<std::string> placeholder_members,
                                       const std::optional<Names>& names, const std::optional<Item>& values) {
  params::ExpressionParamContext params;
  for (const Member& m : legacy)
    if (m.given) params.legacy_params.emplace_back(m.name);
  for (const Member& m : expression)
    if (m.given) params.expression_params.emplace_back(m.name);
  params.expression_param_names = std::move(placeholder_members);
  // These pointers borrow the caller's maps, with null for an absent one. The context must not
  // outlive this call.
  params.names = names ? &*names : nullptr;
  params.values = values ? &*values : nullptr;
  QV_TRY(params::validate_expression_params(params));
  return {};
}

errors::Result<std::optional<Item>> read_start_key(const std::optional<common::json::Value>& wire,
                                                   const std::optional<Item>& typed) {
  std::optional<Item> start;
  // The wire form wins when both are given, and the typed one is then ignored. With neither, the
  // result is an empty optional, not a failure.
  if (wire) {
    start = QV_TRY(start_key::parse_exclusive_start_key(*wire));
  } else if (typed) {
    start = *typed;
  }
  return start;
}

void merge_converted(std::optional<Names>& names, std::optional<Item>& values,
                     const legacy_conditions::ConvertedConditions& converted) {
  // Both maps exist after this call even when the conversion added nothing to one of them, so a
  // caller can't tell from their presence what the request gave.
  if (!names) names.emplace();
  if (!values) values.emplace();
  for (const auto& [k, v] : converted.names) names->insert_or_assign(k, v);
  for (const auto& [k, v] : converted.values) values->insert_or_assign(k, v);
}

errors::Status convert_legacy_filter(const std::optional<common::json::Value>& legacy, std::string_view member,
                                     const std::optional<std::string>& conditional_operator,
                                     std::optional<std::string>& filter_expression, std::optional<Names>& names,
                                     std::optional<Item>& values) {
  // An explicit filter expression wins, and the legacy member is then not even read.
  if (filter_expression || !legacy) return {};
  auto map = QV_TRY(legacy_conditions::read_filter_conditions(*legacy));
  if (map.empty()) return {};
  QV_TRY(legacy_conditions::check_conditions_convertible(map, member));
  auto converted = legacy_conditions::convert_filter_conditions(map, conditional_operator);
  // The filter stays absent here rather than becoming empty text, which
  // check_filter_projection_select would refuse as an empty FilterExpression.
  if (converted.text.empty()) return {};
  filter_expression = converted.text;
  merge_converted(names, values, converted);
  return {};
}

errors::Result<std::optional<condition::ConditionExpr>> check_filter_projection_select(
    const std::optional<std::string>& filter_expression, const std::optional<std::string>& projection_expression,
    const std::optional<std::string>& select, bool has_attributes_to_get, const Names* names, const Item* values) {
  std::optional<condition::ConditionExpr> filter;
  if (filter_expression) {
    // Tested before parsing so that an empty text gets its own message and not a parse error.
    if (filter_expression->empty()) return Err{invalid(texts::kEmptyFilter)};
    auto parsed = condition::parse(*filter_expression);
    if (!parsed) return Err{invalid(texts::kInvalidFilter, parsed.error())};
    // The order of the two checks decides the message when both would fail: name references are
    // reported before operands.
    if (auto st = condition::validate_name_refs(*parsed, names); !st)
      return Err{invalid(texts::kInvalidFilter, st.error())};
    if (auto st = condition::validate_operand_semantics(*parsed, names, values); !st)
      return Err{invalid(texts::kInvalidFilter, st.error())};
    filter = std::move(parsed).value();
  }
  // Just emptiness is judged here; the projection is parsed later, in parse_and_track, so its
  // syntax errors come after the Select check.
  if (projection_expression && projection_expression->empty()) return Err{invalid(texts::kEmptyProjection)};
  if (select && *select == "SPECIFIC_ATTRIBUTES" && !projection_expression && !has_attributes_to_get)
    return Err{invalid(texts::kSpecificNeedsProjection)};
  return filter;
}

// For a table keyed (pk, sk) and a local index (pk, l), read_keys is [pk, l], index_only_keys is
// [l] and last_key_names is [pk, l, sk]. For a global index (g, sk) the last is [g, sk, pk, sk]: a
// name in both schemas is repeated. For the table itself index_only_keys stays empty and
// last_key_names equals read_keys.
KeyNames key_names(const helpers::KeySchema& table, const IndexKeySchema& read, bool is_lsi, bool is_gsi) {
  KeyNames out;
  out.read_keys.push_back(read.first);
  if (read.second) out.read_keys.push_back(*read.second);
  out.table_keys.push_back(table.hash_key);
  if (table.range_key) out.table_keys.push_back(*table.range_key);
  if (is_lsi || is_gsi) {
    for (const auto& k : out.read_keys)
      if (!has(out.table_keys, k)) out.index_only_keys.push_back(k);
  }
  out.last_key_names = out.read_keys;
  if (is_lsi && table.range_key) out.last_key_names.push_back(*table.range_key);
  if (is_gsi) out.last_key_names.insert(out.last_key_names.end(), out.table_keys.begin(), out.table_keys.end());
  return out;
}

errors::Status check_scalar_key_access(const condition::ConditionExpr& filter, const Names* names,
                                       const KeyNames& keys) {
  // A hit holds the attribute name and which list it came from, 1 being the index-only one. That
  // list leaves out table keys, so a key of both table and index is reported as "Key".
  if (auto hit = condition::check_non_scalar_key_access(filter, names, keys.table_keys, keys.index_only_keys))
    return Err{invalid(fill(texts::kNonScalarKey, {hit->second == 1 ? "IndexKey" : "Key", hit->first}))};
  return {};
}

TessaloyError all_attributes_on_gsi(const std::string& index_name) {
  return invalid(fill(texts::kAllAttributesOnGsi, index_name));
}

errors::Status parse_and_track(const std::optional<std::string>& projection_expression,
                               const std::optional<condition::ConditionExpr>& filter,
                               std::optional<projection::ProjectionExpr>& paths,
                               expressions::TrackedExpressionAttributes& tracker) {
  if (projection_expression) {
    auto p = projection::parse(*projection_expression);
    if (!p) return Err{TessaloyError::validation(p.error())};
    paths = std::move(p).value();
  }
  if (filter) condition::walk_condition(*filter, tracker);
  // Tests paths and not the expression text, so paths the caller had already filled in are tracked
  // too.
  if (paths) projection::track_projection_expr(tracker, *paths);
  return {};
}

std::optional<Item> decode_row(const storage::ItemRow& row, std::optional<TessaloyError>& failure) {
  auto item = types::item_from_json_text(row.item_json);
  if (!item) {
    // The row visitor gets no item and must stop the read; read_page then answers with this
    // failure.
    failure = TessaloyError::internal_server_error(std::string(texts::kBadStoredItem) + item.error());
    return std::nullopt;
  }
  return std::move(item).value();
}

void finish_page(PageResponse& response, page::PageCollector& collector,
                 const std::optional<common::json::usize>& limit) {
  // Reaching the limit counts as more even if no row follows: with a limit of 5, five scanned rows
  // give a LastEvaluatedKey, while four without a cut give none.
  const bool more = collector.cut() || (limit && collector.scanned() >= limit->v);
  if (more && collector.last_key()) response.last_evaluated_key = collector.last_key();
  response.count = collector.count();
  response.scanned_count = collector.scanned();
  // Taken last, once the key and counts have been read from the collector.
  response.items = collector.take_items();
}

std::optional<std::string_view> capacity_choice(const std::optional<std::string>& return_consumed_capacity) {
  std::optional<std::string_view> choice;
  // The result is a view into the request's string, which must outlive it.
  if (return_consumed_capacity) choice = *return_consumed_capacity;
  return choice;
}

}  // namespace tessaloy::actions::read_op
