/*
 * Answers a read of one item by its key in three stages. check judges the request alone, fetch_row
 * reads the row's text and lets the hold go, and the answer is then built from that text and the
 * request without the store. The typed and the wire entry points share fetch_row and capacity, and
 * the wire one falls back to answer whenever it cannot copy the row. A change to answer that
 * affects whole items must therefore be matched in the copying branch.
 */
#include "engine/actions/get_item/get_item.h"

#include <algorithm>

#include "engine/actions/helpers.h"
#include "engine/actions/params.h"
#include "engine/expressions/projection.h"
#include "engine/expressions/tracked_attributes.h"
#include "engine/validation/validation.h"

namespace tessaloy::actions::get_item {

using common::Err;
using errors::TessaloyError;
namespace projection = expressions::projection;

// The first failing step returns, so the order decides which message a request with several faults
// gets. An empty projection on a missing table is refused here, before any table is looked up.
errors::Status check(const GetItemRequest& request) {
  QV_TRY(validation::validate_table_name(request.table_name));

  params::ExpressionParamContext params;
  // The two lists let the shared check refuse a request that mixes the old and the expression
  // parameters, and names given without an expression.
  if (request.attributes_to_get) params.legacy_params.push_back("AttributesToGet");
  if (request.projection_expression) params.expression_params.push_back("ProjectionExpression");
  params.names = request.expression_attribute_names ? &*request.expression_attribute_names : nullptr;
  QV_TRY(params::validate_expression_params(params));

  QV_TRY(validation::validate_key_attribute_values(request.key));
  if (request.attributes_to_get) QV_TRY(params::validate_attributes_to_get_no_duplicates(*request.attributes_to_get));
  if (request.projection_expression && request.projection_expression->empty())
    return Err{TessaloyError::validation(std::string(params::kEmptyProjection))};
  return {};
}

errors::Result<GetItemResponse> execute(storage::Storage& store, const GetItemRequest& request) {
  QV_TRY(check(request));
  return execute_checked(store, storage::StoreHold::unheld(), request);
}

namespace {

// The stored row's text for the request's key (nullopt: no such item), with `hold` let go:
// what follows is work on the text and the request alone.
errors::Result<std::optional<std::string>> fetch_row(storage::Storage& store, storage::StoreHold& hold,
                                                     const GetItemRequest& request) {
  const auto shared_meta = QV_TRY(helpers::require_shared_table_for_item_op(store, request.table_name));
  // `meta` refers into what `shared_meta` holds, so `shared_meta` has to stay in scope while
  // `meta` is used.
  const storage::TableMetadata& meta = *shared_meta;
  const helpers::KeySchema schema = QV_TRY(helpers::parse_key_schema(meta));
  // The key must fit the schema before its texts are taken: an extra attribute is refused here,
  // not ignored.
  QV_TRY(helpers::validate_key_only(request.key, schema));
  auto [pk_text, sk_text] = QV_TRY(helpers::extract_key_strings(request.key, schema));

  auto stored = store.get_item(request.table_name, pk_text, sk_text);
  // Released before the result is looked at, so a failed read lets go as well. The early returns
  // above leave the hold as the caller gave it.
  hold.release();
  if (!stored) return Err{storage::operation_error(stored.error())};
  return std::move(stored).value();
}

// The read capacity of an item of `size` bytes (nullopt: no item).
std::optional<types::ConsumedCapacity> capacity(const GetItemRequest& request, std::optional<std::uint64_t> size) {
  // A missing item is charged as one unit before halving.
  double units = 1;
  // Rounds up to blocks of 4096 bytes: 4096 gives 1, 4097 gives 2. The maximum keeps a size of 0
  // from costing nothing.
  if (size) units = std::max<double>(1.0, static_cast<double>((*size + 4095) / 4096));
  // Comparing the optional with true makes an absent flag count like false: 3 units become 1.5,
  // and a missing item costs 0.5.
  if (request.consistent_read != true) units *= 0.5;
  std::optional<std::string_view> choice;
  if (request.return_consumed_capacity) choice = *request.return_consumed_capacity;
  return types::consumed_capacity(request.table_name, units, choice);
}

// The projection is parsed even without a row, so a syntax error does not depend on the item's
// existence. Applying it needs an item, so an undefined placeholder fails only when one is found.
errors::Result<GetItemResponse> answer(const GetItemRequest& request, const std::optional<std::string>& row) {
  const auto* names = request.expression_attribute_names ? &*request.expression_attribute_names : nullptr;
  std::optional<Item> item;
  if (row) {
    auto read = types::item_from_json_text(*row);
    if (read) item = std::move(read).value();  // an unreadable row counts as not found
  }

  expressions::TrackedExpressionAttributes tracker(names, nullptr);
  std::optional<projection::ProjectionExpr> paths;
  if (request.projection_expression) {
    auto parsed = projection::parse(*request.projection_expression);
    if (!parsed) return Err{TessaloyError::validation(parsed.error())};
    // Recorded here because projection::apply does not run for a missing item; without this, names
    // the expression does use would be reported as unused.
    for (const auto& path : *parsed) tracker.record_path(path);
    paths = std::move(parsed).value();
  } else if (request.attributes_to_get) {
    // An empty list still sets `paths`, so the answer is an empty item and not the whole one.
    paths = params::attributes_to_get_to_projection(*request.attributes_to_get);
  }
  if (paths && item) {
    auto projected = projection::apply(*item, *paths, tracker, {});
    if (!projected) return Err{TessaloyError::validation(projected.error())};
    item = std::move(projected).value();
  }
  QV_TRY(tracker.check_unused());

  GetItemResponse response;
  std::optional<std::uint64_t> size;
  // Measured on the item as answered, after any projection, and before the next line moves it
  // away.
  if (item) size = types::item_size(*item);
  response.item = std::move(item);
  response.consumed_capacity = capacity(request, size);
  return response;
}

}  // namespace

errors::Result<GetItemResponse> execute_checked(storage::Storage& store, storage::StoreHold& hold,
                                                const GetItemRequest& request) {
  auto row = QV_TRY(fetch_row(store, hold, request));
  return answer(request, row);
}

errors::Result<std::string> answer_text_checked(storage::Storage& store, storage::StoreHold& hold,
                                                const GetItemRequest& request) {
  auto row = QV_TRY(fetch_row(store, hold, request));
  // Names rule out the copy too, because answer has to check them for unused entries.
  const bool whole_item =
      !request.projection_expression && !request.attributes_to_get && !request.expression_attribute_names;
  if (row && whole_item) {
    // No size means the row is not in the written form; it then goes through answer below.
    if (auto size = types::written_item_size(*row)) {
      // The row holds the item as the answer writes it: copied in, not read and written.
      GetItemResponse rest;
      rest.consumed_capacity = capacity(request, size);
      const std::string tail = GetItemResponse::serialize(rest);  // "{}" or {"ConsumedCapacity":...}
      std::string out;
      // The 9 covers the eight characters of {"Item": and one comma or closing brace.
      out.reserve(row->size() + tail.size() + 9);
      out += "{\"Item\":";
      out += *row;
      if (tail.size() > 2) {
        out += ',';
        // With a std::string argument, 1 is a start position: the tail's opening brace is dropped,
        // and its closing brace ends the whole object.
        out.append(tail, 1);
      } else {
        out += '}';
      }
      return out;
    }
  }
  auto response = QV_TRY(answer(request, row));
  return GetItemResponse::serialize(response);
}

}  // namespace tessaloy::actions::get_item
