#include "src/commands/streaming/paged.h"

namespace quorvane::commands::streaming {

common::json::OrderedValue page_reply(const dynamo::ReadPage& page) {
  using common::json::OrderedValue;
  OrderedValue out = OrderedValue::object();
  OrderedValue items = OrderedValue::array();
  for (const auto& item : page.items) items.push_back(OrderedValue(item));
  out["items"] = std::move(items);
  out["count"] = page.count;
  out["scannedCount"] = page.scanned_count;
  out["lastEvaluatedKey"] =
      page.last_evaluated_key ? OrderedValue(*page.last_evaluated_key) : OrderedValue(nullptr);
  out["consumedCapacity"] =
      page.consumed_capacity ? OrderedValue(*page.consumed_capacity) : OrderedValue(nullptr);
  return out;
}

}  // namespace quorvane::commands::streaming
