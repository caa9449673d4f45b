// ListStreams: the streams of the tables whose stream is enabled, in table-name order, one
// summary each, optionally for one table and paged by a stream ARN and a limit. Reads only.
// Runs on the caller's thread under the Database lock.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/json/record.h"
#include "engine/errors/error.h"
#include "engine/storage/records.h"
#include "engine/storage/storage.h"

namespace tessaloy::actions::list_streams {

struct ListStreamsRequest {
  std::optional<std::string> table_name;
  std::optional<std::string> exclusive_start_stream_arn;
  std::optional<common::json::usize> limit;

  static constexpr std::string_view json_name = "ListStreamsRequest";
  static constexpr auto json_fields() {
    using common::json::field;
    return common::json::fields(
        field("TableName", &ListStreamsRequest::table_name),
        field("ExclusiveStartStreamArn", &ListStreamsRequest::exclusive_start_stream_arn),
        field("Limit", &ListStreamsRequest::limit));
  }
  bool operator==(const ListStreamsRequest&) const = default;
};

struct StreamSummary {
  std::string stream_arn;
  std::string table_name;
  std::string stream_label;

  static constexpr std::string_view json_name = "StreamSummary";
  static constexpr auto json_fields() {
    using common::json::field;
    return common::json::fields(field("StreamArn", &StreamSummary::stream_arn),
                           field("TableName", &StreamSummary::table_name),
                           field("StreamLabel", &StreamSummary::stream_label));
  }
  bool operator==(const StreamSummary&) const = default;
};

struct ListStreamsResponse {
  std::vector<StreamSummary> streams;
  std::optional<std::string> last_evaluated_stream_arn;

  static constexpr std::string_view json_name = "ListStreamsResponse";
  static constexpr auto json_fields() {
    using common::json::field;
    return common::json::fields(
        field("Streams", &ListStreamsResponse::streams),
        field("LastEvaluatedStreamArn", &ListStreamsResponse::last_evaluated_stream_arn));
  }
  bool operator==(const ListStreamsResponse&) const = default;
};

// "arn:aws:dynamodb:tessaloy:000000000000:table/{table}/stream/{label}".
std::string stream_arn(std::string_view table_name, std::string_view label);

// One summary per table of `tables` (stream-enabled, in name order) whose name equals
// `table_name` when given, in the same order. Pure.
std::vector<StreamSummary> summarize_streams(const std::vector<storage::TableMetadata>& tables,
                                             const std::optional<std::string>& table_name);

errors::Result<ListStreamsResponse> execute(storage::Storage& store,
                                            const ListStreamsRequest& request);

}  // namespace tessaloy::actions::list_streams

namespace tessaloy {
using actions::list_streams::ListStreamsRequest;
using actions::list_streams::ListStreamsResponse;
}  // namespace tessaloy
