// The CreateTable request as read (RawRequest), as validated (CreateTableRequest), and its
// response; plus the stream setting shared with UpdateTable (StreamSpecification).
//
// A request arrives as JSON text (wire server) or as a parsed value (bulk importer). Both
// are read in two stages: first into RawRequest, whose list and capacity members are kept as
// raw JSON so that their faults can be reported as the service's validation texts; then
// validate_raw_and_build (raw_validation.h) judges the whole record and builds the typed
// request. A failure of the second stage is a validation failure (Fault::Validation), without
// position: that is how the wire server tells an invalid request from a malformed one. The
// program may also build CreateTableRequest directly.
//
// Pure functions on the caller's thread; the records are plain values.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "common/json/error.h"
#include "common/json/record.h"
#include "common/result.h"
#include "engine/actions/create_table/shared_rules.h"
#include "engine/actions/describe/table_description.h"
#include "engine/types/definitions.h"
#include "engine/types/table_settings.h"

namespace tessaloy::actions::create_table {

using common::json::Value;

// The stream setting of a CreateTable or UpdateTable request. Both members also read under
// their snake_case names; StreamViewType is not judged when read.
struct StreamSpecification {
  bool stream_enabled = false;
  std::optional<std::string> stream_view_type;

  static constexpr std::string_view json_name = "StreamSpecification";
  static constexpr auto json_fields() {
    return common::json::fields(
        common::json::field("StreamEnabled", &StreamSpecification::stream_enabled).with_alias("stream_enabled"),
        common::json::field("StreamViewType", &StreamSpecification::stream_view_type)
            .with_alias("stream_view_type")
            .or_default());
  }

  static common::Result<StreamSpecification, common::json::Error> from_json_text(std::string_view text);
  template <class J>
    requires std::same_as<J, Value>
  static common::Result<StreamSpecification, common::json::Error> from_json_value(const J& value) {
    return common::json::from_value<StreamSpecification>(value);
  }
  bool operator==(const StreamSpecification&) const = default;
};

// The settings a request carries past its keys, indexes and capacity, held alike as read and
// as validated, in their wire order.
struct TableSettingMembers {
  std::optional<StreamSpecification> stream_specification;
  std::optional<types::SseSpecification> sse_specification;
  std::optional<std::string> table_class;
  std::optional<std::vector<types::Tag>> tags;
  std::optional<bool> deletion_protection_enabled;
  std::optional<types::OnDemandThroughput> on_demand_throughput;

  static constexpr auto setting_fields() {
    using common::json::field;
    using T = TableSettingMembers;
    return common::json::fields(field("StreamSpecification", &T::stream_specification).or_default(),
                                field("SSESpecification", &T::sse_specification).or_default(),
                                field("TableClass", &T::table_class).or_default().one_of(kTableClassTexts),
                                field("Tags", &T::tags).or_default(),
                                field("DeletionProtectionEnabled", &T::deletion_protection_enabled).or_default(),
                                field("OnDemandThroughput", &T::on_demand_throughput).or_default());
  }
  bool operator==(const TableSettingMembers&) const = default;
};

// The request as read: every member optional; the members judged by the collecting pass
// are held as the JSON received. Members by exact name, or positionally from an array.
struct RawRequest : TableSettingMembers {
  std::optional<std::string> table_name;
  std::optional<Value> key_schema;
  std::optional<Value> attribute_definitions;
  std::optional<Value> global_secondary_indexes;
  std::optional<Value> local_secondary_indexes;
  std::optional<std::string> billing_mode;
  std::optional<Value> provisioned_throughput;

  // Not a member of the JSON form: the BillingMode of a "BillingModeSummary" found beside
  // the request's members when it is read from a parsed value. The bulk importer feeds
  // DescribeTable output into CreateTable; such a description carries its billing mode only
  // there (and 0/0 capacity for an on-demand table), which validate_raw_and_build takes
  // into account. Text (wire) requests never set it.
  std::optional<std::string> described_billing_mode;

  static constexpr std::string_view json_name = "RawRequest";
  static constexpr auto json_fields() {
    using common::json::field;
    return common::json::join_fields(
        field("TableName", &RawRequest::table_name).or_default(),
        field("KeySchema", &RawRequest::key_schema).or_default(),
        field("AttributeDefinitions", &RawRequest::attribute_definitions).or_default(),
        field("GlobalSecondaryIndexes", &RawRequest::global_secondary_indexes).or_default(),
        field("LocalSecondaryIndexes", &RawRequest::local_secondary_indexes).or_default(),
        field("BillingMode", &RawRequest::billing_mode).or_default().one_of(kBillingModeTexts),
        field("ProvisionedThroughput", &RawRequest::provisioned_throughput).or_default(), setting_fields());
  }
  // The typed form of each member held as read: what the collecting pass makes of it.
  static constexpr auto held_fields();
};

// The typed, validated request (never written as JSON).
struct CreateTableRequest : TableSettingMembers {
  std::string table_name;
  std::vector<types::KeySchemaElement> key_schema;
  std::vector<types::AttributeDefinition> attribute_definitions;
  std::optional<std::vector<types::GlobalSecondaryIndex>> global_secondary_indexes;  // absent != empty
  std::optional<std::vector<types::LocalSecondaryIndex>> local_secondary_indexes;    // absent != empty
  std::optional<std::string> billing_mode;
  std::optional<types::ProvisionedThroughput> provisioned_throughput;

  // Reads the whole request text, validates it and builds the request. Failures carry the
  // reader's position, except the validation failure; text after a valid request other
  // than whitespace fails with "trailing characters".
  static common::Result<CreateTableRequest, common::json::Error> deserialize(std::string_view json_text);
  // The same from a parsed value (no positions). A template, so that text never converts
  // into a JSON value to pick this overload.
  template <class J>
    requires std::same_as<J, Value>
  static common::Result<CreateTableRequest, common::json::Error> deserialize(J value) {
    return deserialize_value(std::move(value));
  }

  bool operator==(const CreateTableRequest&) const = default;

 private:
  static common::Result<CreateTableRequest, common::json::Error> deserialize_value(Value value);
};

constexpr auto RawRequest::held_fields() {
  using common::json::field;
  using T = CreateTableRequest;
  return common::json::fields(field("KeySchema", &T::key_schema), field("AttributeDefinitions", &T::attribute_definitions),
                              field("GlobalSecondaryIndexes", &T::global_secondary_indexes),
                              field("LocalSecondaryIndexes", &T::local_secondary_indexes),
                              field("ProvisionedThroughput", &T::provisioned_throughput));
}

struct CreateTableResponse {
  TableDescription table_description;

  static constexpr std::string_view json_name = "CreateTableResponse";
  static constexpr auto json_fields() {
    return common::json::fields(common::json::field("TableDescription", &CreateTableResponse::table_description));
  }
  // Compact JSON: {"TableDescription":{...}}.
  std::string to_json() const;
};

// Reading into RawRequest alone (the first stage), from text and from a value. The text
// form reads one value and leaves what follows it to the caller.
common::Result<RawRequest, common::json::Error> read_raw_request(common::json::TextReader& reader);
common::Result<RawRequest, common::json::Error> read_raw_request(const Value& value);

}  // namespace tessaloy::actions::create_table
