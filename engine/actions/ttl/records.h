// The request and response records of UpdateTimeToLive and DescribeTimeToLive, with their
// JSON readers and writers (DynamoDB member names, matched exactly; other members skipped;
// a record may also be given as an array of its members). Plain values; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/json/record.h"
#include "common/result.h"
#include "engine/actions/shared_records.h"
#include "engine/database_records_fwd.h"

namespace tessaloy::actions::update_time_to_live {

// Both members required, in requests and responses alike.
struct TimeToLiveSpecification {
  std::string attribute_name;
  bool enabled = false;

  static constexpr std::string_view json_name = "TimeToLiveSpecification";
  static constexpr auto json_fields() {
    using R = TimeToLiveSpecification;
    return common::json::fields(common::json::field("AttributeName", &R::attribute_name),
                           common::json::field("Enabled", &R::enabled));
  }
  bool operator==(const TimeToLiveSpecification&) const = default;
};

struct UpdateTimeToLiveRequest {
  std::string table_name;
  TimeToLiveSpecification time_to_live_specification;

  static constexpr std::string_view json_name = "UpdateTimeToLiveRequest";
  static constexpr auto json_fields() {
    using R = UpdateTimeToLiveRequest;
    return common::json::fields(
        common::json::field("TableName", &R::table_name),
        common::json::field("TimeToLiveSpecification", &R::time_to_live_specification));
  }
};

// The request's own TimeToLiveSpecification record, once stored.
struct UpdateTimeToLiveResponse {
  TimeToLiveSpecification time_to_live_specification;

  static constexpr std::string_view json_name = "UpdateTimeToLiveResponse";
  static constexpr auto json_fields() {
    using R = UpdateTimeToLiveResponse;
    return common::json::fields(
        common::json::field("TimeToLiveSpecification", &R::time_to_live_specification));
  }
};

}  // namespace tessaloy::actions::update_time_to_live

namespace tessaloy::actions::describe_time_to_live {

// A table name of 3 to 255 bytes (its characters are checked by the operation); a short
// array leaves it absent. A refused name fails the read with a validation failure, without
// a position.
struct DescribeTimeToLiveRequest : TableNameMember {
  static constexpr std::string_view json_name = "DescribeTimeToLiveRequestRaw";
  static constexpr auto json_fields() { return table_name_fields(); }
  static common::json::JStatus json_check(const DescribeTimeToLiveRequest& request);
};

// "TimeToLiveStatus" always, then "AttributeName" when one is stored and enabled.
struct TimeToLiveDescription {
  std::string time_to_live_status;
  std::optional<std::string> attribute_name;

  static constexpr std::string_view json_name = "TimeToLiveDescription";
  static constexpr auto json_fields() {
    using R = TimeToLiveDescription;
    return common::json::fields(common::json::field("TimeToLiveStatus", &R::time_to_live_status),
                           common::json::field("AttributeName", &R::attribute_name));
  }
  bool operator==(const TimeToLiveDescription&) const = default;
};

struct DescribeTimeToLiveResponse {
  TimeToLiveDescription time_to_live_description;

  static constexpr std::string_view json_name = "DescribeTimeToLiveResponse";
  static constexpr auto json_fields() {
    using R = DescribeTimeToLiveResponse;
    return common::json::fields(
        common::json::field("TimeToLiveDescription", &R::time_to_live_description));
  }
};

}  // namespace tessaloy::actions::describe_time_to_live
