// DescribeStream: the one stream of a table whose stream is enabled, with its one shard and
// the range of sequence numbers stored in it. Reads only. Runs on the caller's thread under
// the Database lock.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/json/record.h"
#include "engine/errors/error.h"
#include "engine/storage/storage.h"

namespace tessaloy::actions::describe_stream {

struct DescribeStreamRequest {
  std::string stream_arn;
  // Read and ignored: a stream has exactly one shard, always described.
  std::optional<std::string> exclusive_start_shard_id;
  std::optional<common::json::usize> limit;

  static constexpr std::string_view json_name = "DescribeStreamRequest";
  static constexpr auto json_fields() {
    using common::json::field;
    return common::json::fields(
        field("StreamArn", &DescribeStreamRequest::stream_arn),
        field("ExclusiveStartShardId", &DescribeStreamRequest::exclusive_start_shard_id),
        field("Limit", &DescribeStreamRequest::limit));
  }
  bool operator==(const DescribeStreamRequest&) const = default;
};

struct SequenceNumberRange {
  std::optional<std::string> starting_sequence_number;
  std::optional<std::string> ending_sequence_number;

  static constexpr std::string_view json_name = "SequenceNumberRange";
  static constexpr auto json_fields() {
    using common::json::field;
    return common::json::fields(
        field("StartingSequenceNumber", &SequenceNumberRange::starting_sequence_number),
        field("EndingSequenceNumber", &SequenceNumberRange::ending_sequence_number));
  }
  bool operator==(const SequenceNumberRange&) const = default;
};

struct Shard {
  std::string shard_id;
  SequenceNumberRange sequence_number_range;

  static constexpr std::string_view json_name = "Shard";
  static constexpr auto json_fields() {
    using common::json::field;
    return common::json::fields(field("ShardId", &Shard::shard_id),
                           field("SequenceNumberRange", &Shard::sequence_number_range));
  }
  bool operator==(const Shard&) const = default;
};

struct StreamDescription {
  std::string stream_arn;
  std::string stream_label;
  std::string stream_status;
  std::string stream_view_type;
  std::string table_name;
  std::vector<Shard> shards;
  double creation_request_date_time = 0;

  static constexpr std::string_view json_name = "StreamDescription";
  static constexpr auto json_fields() {
    using common::json::field;
    return common::json::fields(
        field("StreamArn", &StreamDescription::stream_arn),
        field("StreamLabel", &StreamDescription::stream_label),
        field("StreamStatus", &StreamDescription::stream_status),
        field("StreamViewType", &StreamDescription::stream_view_type),
        field("TableName", &StreamDescription::table_name),
        field("Shards", &StreamDescription::shards),
        field("CreationRequestDateTime", &StreamDescription::creation_request_date_time));
  }
  bool operator==(const StreamDescription&) const = default;
};

struct DescribeStreamResponse {
  StreamDescription stream_description;

  static constexpr std::string_view json_name = "DescribeStreamResponse";
  static constexpr auto json_fields() {
    using common::json::field;
    return common::json::fields(
        field("StreamDescription", &DescribeStreamResponse::stream_description));
  }
  bool operator==(const DescribeStreamResponse&) const = default;
};

// The table name a stream ARN names: the text after its first "/" up to the next "/" or
// the end; none without a "/".
std::optional<std::string> parse_table_name_from_arn(std::string_view arn);

errors::Result<DescribeStreamResponse> execute(storage::Storage& store,
                                               const DescribeStreamRequest& request);

}  // namespace tessaloy::actions::describe_stream

namespace tessaloy {
using actions::describe_stream::DescribeStreamRequest;
using actions::describe_stream::DescribeStreamResponse;
}  // namespace tessaloy
