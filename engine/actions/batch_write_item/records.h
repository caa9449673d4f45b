// The BatchWriteItem request and response records, with the wire reader and writer.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/record.h"
#include "common/result.h"
#include "engine/types/attribute_value.h"
#include "engine/types/capacity.h"

namespace tessaloy::actions::batch_write_item {

struct PutRequest {
  types::Item item;

  static constexpr std::string_view json_name = "PutRequest";
  static constexpr auto json_fields() { return common::json::fields(common::json::field("Item", &PutRequest::item)); }
};

struct DeleteRequest {
  types::Item key;

  static constexpr std::string_view json_name = "DeleteRequest";
  static constexpr auto json_fields() { return common::json::fields(common::json::field("Key", &DeleteRequest::key)); }
};

// One write of the batch: exactly one of the two parts must be given.
struct WriteRequest {
  std::optional<PutRequest> put_request;
  std::optional<DeleteRequest> delete_request;

  static constexpr std::string_view json_name = "WriteRequest";
  static constexpr auto json_fields() {
    using R = WriteRequest;
    using common::json::field;
    return common::json::fields(field("PutRequest", &R::put_request).or_default(),
                           field("DeleteRequest", &R::delete_request).or_default());
  }
};

struct BatchWriteItemRequest {
  std::map<std::string, std::vector<WriteRequest>> request_items;
  std::optional<std::string> return_consumed_capacity;
  std::optional<std::string> return_item_collection_metrics;

  static constexpr std::string_view json_name = "BatchWriteItemRequest";
  static constexpr auto json_fields() {
    using R = BatchWriteItemRequest;
    using common::json::field;
    return common::json::fields(field("RequestItems", &R::request_items),
                           field("ReturnConsumedCapacity", &R::return_consumed_capacity).or_default(),
                           field("ReturnItemCollectionMetrics", &R::return_item_collection_metrics).or_default());
  }

  // Reads a wire body; the failure is the JSON reader's text. Nothing beyond the shape is
  // checked here: the execution applies every other rule.
  static common::Result<BatchWriteItemRequest, common::json::Error> deserialize(std::string_view body);
};

struct BatchWriteItemResponse {
  // Always empty: a call that succeeds has applied every write request.
  std::map<std::string, std::vector<WriteRequest>> unprocessed_items;
  std::optional<std::vector<types::ConsumedCapacity>> consumed_capacity;
  std::optional<std::map<std::string, std::vector<types::ItemCollectionMetrics>>> item_collection_metrics;

  static constexpr std::string_view json_name = "BatchWriteItemResponse";
  static constexpr auto json_fields() {
    using R = BatchWriteItemResponse;
    using common::json::field;
    return common::json::fields(field("UnprocessedItems", &R::unprocessed_items),
                           field("ConsumedCapacity", &R::consumed_capacity),
                           field("ItemCollectionMetrics", &R::item_collection_metrics));
  }
  // Compact JSON, members in the order above, absent ones left out.
  static std::string serialize(const BatchWriteItemResponse& response);
};

}  // namespace tessaloy::actions::batch_write_item

namespace tessaloy {
using actions::batch_write_item::BatchWriteItemRequest;
using actions::batch_write_item::BatchWriteItemResponse;
}  // namespace tessaloy
