// The BatchWriteItem request and response records, with the wire reader and writer.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/record.h"
#include "common/result.h"
#include "engine/actions/shared_records.h"
#include "engine/database_records_fwd.h"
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

struct BatchWriteItemRequest : ReturnWriteReportMembers {
  std::map<std::string, std::vector<WriteRequest>> request_items;

  static constexpr std::string_view json_name = "BatchWriteItemRequest";
  static constexpr auto json_fields() {
    return common::json::join_fields(common::json::field("RequestItems", &BatchWriteItemRequest::request_items),
                                     return_report_fields());
  }

  // Reads a wire body; the failure is the JSON reader's text. Nothing beyond the shape is
  // checked here: the execution applies every other rule.
  static common::Result<BatchWriteItemRequest, common::json::Error> deserialize(std::string_view body);
};

struct BatchWriteItemResponse : TablesWriteReport {
  // Always empty: a call that succeeds has applied every write request.
  std::map<std::string, std::vector<WriteRequest>> unprocessed_items;

  static constexpr std::string_view json_name = "BatchWriteItemResponse";
  static constexpr auto json_fields() {
    return common::json::join_fields(
        common::json::field("UnprocessedItems", &BatchWriteItemResponse::unprocessed_items), report_fields());
  }
  // Compact JSON, members in the order above, absent ones left out.
  static std::string serialize(const BatchWriteItemResponse& response);
};

}  // namespace tessaloy::actions::batch_write_item
