// GetRecords: the change records after an iterator's position, in sequence-number order, at
// most 1000 a call, and the iterator that continues after them. Reads only; records stay
// readable after the table's stream is disabled. Runs on the caller's thread under the
// Database lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/json/record.h"
#include "engine/errors/error.h"
#include "engine/storage/records.h"
#include "engine/storage/storage.h"
#include "engine/types/attribute_value.h"

namespace tessaloy::actions::get_records {

// The most records one call returns.
inline constexpr std::int64_t kMaxRecordsPerCall = 1000;

struct GetRecordsRequest {
  std::string shard_iterator;
  std::optional<common::json::usize> limit;

  static constexpr std::string_view json_name = "GetRecordsRequest";
  static constexpr auto json_fields() {
    using common::json::field;
    return common::json::fields(field("ShardIterator", &GetRecordsRequest::shard_iterator),
                           field("Limit", &GetRecordsRequest::limit));
  }
  bool operator==(const GetRecordsRequest&) const = default;
};

// The "dynamodb" member of a wire record (not the stored storage::StreamRecord).
struct StreamRecord {
  Item keys;
  std::optional<Item> new_image;
  std::optional<Item> old_image;
  std::string sequence_number;
  std::int64_t size_bytes = 0;
  std::string stream_view_type;
  double approximate_creation_date_time = 0;

  static constexpr std::string_view json_name = "StreamRecord";
  static constexpr auto json_fields() {
    using common::json::field;
    return common::json::fields(
        field("Keys", &StreamRecord::keys), field("NewImage", &StreamRecord::new_image),
        field("OldImage", &StreamRecord::old_image),
        field("SequenceNumber", &StreamRecord::sequence_number),
        field("SizeBytes", &StreamRecord::size_bytes),
        field("StreamViewType", &StreamRecord::stream_view_type),
        field("ApproximateCreationDateTime", &StreamRecord::approximate_creation_date_time));
  }
  bool operator==(const StreamRecord&) const = default;
};

struct UserIdentity {
  std::string type;
  std::string principal_id;

  static constexpr std::string_view json_name = "UserIdentity";
  static constexpr auto json_fields() {
    using common::json::field;
    return common::json::fields(field("type", &UserIdentity::type),
                           field("principalId", &UserIdentity::principal_id));
  }
  bool operator==(const UserIdentity&) const = default;
};

struct Record {
  std::string event_id;
  std::string event_name;
  std::string event_version;
  std::string event_source;
  std::string aws_region;
  StreamRecord dynamodb;
  std::optional<UserIdentity> user_identity;

  static constexpr std::string_view json_name = "Record";
  static constexpr auto json_fields() {
    using common::json::field;
    return common::json::fields(
        field("eventID", &Record::event_id), field("eventName", &Record::event_name),
        field("eventVersion", &Record::event_version),
        field("eventSource", &Record::event_source), field("awsRegion", &Record::aws_region),
        field("dynamodb", &Record::dynamodb), field("userIdentity", &Record::user_identity));
  }
  bool operator==(const Record&) const = default;
};

struct GetRecordsResponse {
  std::vector<Record> records;
  std::optional<std::string> next_shard_iterator;

  static constexpr std::string_view json_name = "GetRecordsResponse";
  static constexpr auto json_fields() {
    using common::json::field;
    return common::json::fields(field("Records", &GetRecordsResponse::records),
                           field("NextShardIterator", &GetRecordsResponse::next_shard_iterator));
  }
  bool operator==(const GetRecordsResponse&) const = default;
};

// The wire record of one stored change record, `view_type` being the table's view type now.
Record to_record(const storage::StreamRecord& stored, const std::string& view_type);

errors::Result<GetRecordsResponse> execute(storage::Storage& store,
                                           const GetRecordsRequest& request);

}  // namespace tessaloy::actions::get_records

namespace tessaloy {
using actions::get_records::GetRecordsRequest;
using actions::get_records::GetRecordsResponse;
}  // namespace tessaloy
