// GetShardIterator: a self-contained reading position in a table's stream, and the codec of
// those iterators. An iterator is the Base64 text of the compact JSON object
// {"table_name":...,"shard_id":...,"position":N}; it never expires and the engine keeps
// nothing about it. The codec and ARN parsing are pure; execute runs on the caller's thread
// under the Database lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/json/record.h"
#include "engine/errors/error.h"
#include "engine/storage/storage.h"

namespace tessaloy::actions::get_shard_iterator {

struct GetShardIteratorRequest {
  std::string stream_arn;
  // Copied into the iterator unchecked: an iterator for another shard reads no records.
  std::string shard_id;
  std::string shard_iterator_type;
  std::optional<std::string> sequence_number;

  static constexpr std::string_view json_name = "GetShardIteratorRequest";
  static constexpr auto json_fields() {
    using common::json::field;
    return common::json::fields(
        field("StreamArn", &GetShardIteratorRequest::stream_arn),
        field("ShardId", &GetShardIteratorRequest::shard_id),
        field("ShardIteratorType", &GetShardIteratorRequest::shard_iterator_type),
        field("SequenceNumber", &GetShardIteratorRequest::sequence_number));
  }
  bool operator==(const GetShardIteratorRequest&) const = default;
};

struct GetShardIteratorResponse {
  std::optional<std::string> shard_iterator;

  static constexpr std::string_view json_name = "GetShardIteratorResponse";
  static constexpr auto json_fields() {
    using common::json::field;
    return common::json::fields(field("ShardIterator", &GetShardIteratorResponse::shard_iterator));
  }
  bool operator==(const GetShardIteratorResponse&) const = default;
};

// The content of an iterator: the next read returns the records of the table and shard
// whose sequence number is greater than `position`.
struct ShardIteratorData {
  std::string table_name;
  std::string shard_id;
  std::int64_t position = 0;

  static constexpr std::string_view json_name = "ShardIteratorData";
  static constexpr auto json_fields() {
    using common::json::field;
    return common::json::fields(field("table_name", &ShardIteratorData::table_name),
                           field("shard_id", &ShardIteratorData::shard_id),
                           field("position", &ShardIteratorData::position));
  }
  bool operator==(const ShardIteratorData&) const = default;
};

// Equal inputs give the identical text. Never fails.
std::string encode_shard_iterator(std::string_view table_name, std::string_view shard_id,
                                  std::int64_t position);

// None unless `iterator` is canonical padded Base64 of a ShardIteratorData record.
std::optional<ShardIteratorData> decode_shard_iterator(std::string_view iterator);

// The table name a stream ARN names: the text after its first "/" up to the next "/" or
// the end; none without a "/".
std::optional<std::string> parse_table_name_from_arn(std::string_view arn);

// The reading position an iterator type starts from, for a table whose next sequence number
// is `next_sequence_number`; none for an unknown type (matched case-sensitively).
std::optional<std::int64_t> starting_position(std::string_view shard_iterator_type,
                                              const std::optional<std::string>& sequence_number,
                                              std::int64_t next_sequence_number);

errors::Result<GetShardIteratorResponse> execute(storage::Storage& store,
                                                 const GetShardIteratorRequest& request);

}  // namespace tessaloy::actions::get_shard_iterator

namespace tessaloy {
using actions::get_shard_iterator::GetShardIteratorRequest;
using actions::get_shard_iterator::GetShardIteratorResponse;
}  // namespace tessaloy
