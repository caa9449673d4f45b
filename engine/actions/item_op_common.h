// The steps PutItem, DeleteItem and UpdateItem take alike: the reader's shared member
// constraints, the static condition checks, the legacy Expected folded into the condition
// members, the read of the stored item and the condition on it, the row write with its
// index upkeep, and the capacity and item collection answer. Plain functions on the
// caller's thread, under the database's lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/text/ascii.h"
#include "engine/actions/helpers.h"
#include "engine/actions/index_upkeep.h"
#include "engine/actions/legacy_expected.h"
#include "engine/actions/params.h"
#include "engine/actions/request_reader.h"
#include "engine/errors/error.h"
#include "engine/expressions/condition.h"
#include "engine/expressions/tracked_attributes.h"
#include "engine/expressions/update.h"
#include "engine/storage/records.h"
#include "engine/storage/storage.h"
#include "engine/types/attribute_value.h"
#include "engine/types/capacity.h"

namespace tessaloy::actions::item_op {

inline constexpr std::string_view kEmptyCondition = "Invalid ConditionExpression: The expression can not be empty;";
inline constexpr std::string_view kInvalidCondition = "Invalid ConditionExpression: ";

using common::text::to_upper_ascii;

// The expression parameters of a write whose one expression is its ConditionExpression
// (PutItem, DeleteItem), with Expected as its legacy form, for params::validate_expression_params.
params::ExpressionParamContext condition_params(bool has_expected, bool has_condition,
                                                const expressions::ExpressionAttributeNames* names,
                                                const expressions::ExpressionAttributeValues* values);

// The checks of a non-empty ConditionExpression that need no table: it parses, its
// placeholders and operands are sound.
errors::Status validate_condition(const std::string& text, const expressions::ExpressionAttributeNames* names,
                                  const expressions::ExpressionAttributeValues* values);

// Turns a non-empty legacy Expected into the condition members: the condition text
// replaces `condition_expression`, its placeholders join `values` and `names`.
errors::Status fold_expected(const std::optional<legacy_expected::ExpectedMap>& expected,
                             const std::optional<std::string>& conditional_operator,
                             std::optional<std::string>& condition_expression, std::optional<types::Item>& values,
                             std::optional<std::map<std::string, std::string>>& names);

// Runs `check` on the path of every action of `expr` (SET, REMOVE, ADD, then DELETE) and
// stops at the first failure, as the refusal of a path that names a key attribute needs.
template <class Check>
errors::Status check_update_paths(const expressions::update::UpdateExpr& expr, Check&& check) {
  for (const auto& a : expr.set_actions) QV_TRY(check(a.path));
  for (const auto& p : expr.remove_paths) QV_TRY(check(p));
  for (const auto& a : expr.add_actions) QV_TRY(check(a.path));
  for (const auto& a : expr.delete_actions) QV_TRY(check(a.path));
  return {};
}

// The one item a write names, inside its open write transaction.
struct ItemTarget {
  storage::Storage& store;
  const storage::TableMetadata& meta;
  const helpers::KeySchema& schema;
  std::string_view table_name;
  std::string_view pk_text;
  std::string_view sk_text;
};

// The stored item under the target's key; a stored text that does not read counts as none.
// `json` is the stored text, kept only when it read.
struct StoredItem {
  std::optional<types::Item> item;
  std::optional<std::string> json;
};
errors::Result<StoredItem> read_stored(const ItemTarget& target);

// Fails with ConditionalCheckFailed when `cond` does not hold on `current`, carrying
// `current` when ReturnValuesOnConditionCheckFailure asks for ALL_OLD and `carry` is set.
errors::Status require_condition(const expressions::condition::ConditionExpr& cond, const types::Item& current,
                                 const expressions::TrackedExpressionAttributes& resolver,
                                 const std::optional<std::string>& return_values_on_condition_check_failure,
                                 bool carry);

// A write's ConditionExpression and the tracker of the placeholders the request defines:
// parsed once before the write transaction, walking its placeholders, and checked on the
// stored item inside it. A text that does not parse is left for `require` to refuse.
class TrackedCondition {
 public:
  TrackedCondition(const std::optional<std::string>& text, const expressions::ExpressionAttributeNames* names,
                   const expressions::ExpressionAttributeValues* values);
  // As require_condition; passes when the request has no condition.
  errors::Status require(const types::Item& current,
                         const std::optional<std::string>& return_values_on_condition_check_failure, bool carry);
  // Fails when a placeholder the request defines is named by no expression.
  errors::Status check_unused() const { return tracker_.check_unused(); }

 private:
  const std::optional<std::string>& text_;
  expressions::TrackedExpressionAttributes tracker_;
  std::optional<expressions::condition::ConditionExpr> cond_;
};

// Stores `item` (of `size` bytes) as the target's row, hashed on the hash key attribute of
// `key`, and brings the global and local secondary indexes in step. Hands back the text the
// row replaced (read only when `keep_replaced`) and the write units of the global indexes.
// `item_json`, when given, is the item's text already written (types::item_to_json).
struct RowWritten {
  std::optional<std::string> replaced;
  types::IndexUnits gsi_units;
};
errors::Result<RowWritten> write_row(const ItemTarget& target, const types::Item& item, std::uint64_t size,
                                     const types::Item& key, const IndexUpkeep& upkeep, bool keep_replaced = true,
                                     const std::string* item_json = nullptr);

// A write's table units: max(1, ceil(size / 1024)).
double write_units(std::uint64_t size);

// The ItemCollectionMetrics and ConsumedCapacity members of a write's answer.
struct WriteReport {
  std::optional<types::ItemCollectionMetrics> item_collection_metrics;
  std::optional<types::ConsumedCapacity> consumed_capacity;
};
errors::Result<WriteReport> report_write(const ItemTarget& target, const types::Item& key, double units,
                                         const types::IndexUnits& gsi_units,
                                         const std::optional<std::string>& return_item_collection_metrics,
                                         const std::optional<std::string>& return_consumed_capacity);

// Sets the ItemCollectionMetrics and ConsumedCapacity members of `response` as the write of
// `request` asks for them (report_write).
template <class Request, class Response>
errors::Status fill_write_report(Response& response, const ItemTarget& target, const Request& request,
                                 const types::Item& key, double units, const types::IndexUnits& gsi_units) {
  auto report = QV_TRY(report_write(target, key, units, gsi_units, request.return_item_collection_metrics,
                                    request.return_consumed_capacity));
  response.item_collection_metrics = std::move(report.item_collection_metrics);
  response.consumed_capacity = std::move(report.consumed_capacity);
  return {};
}

}  // namespace tessaloy::actions::item_op
