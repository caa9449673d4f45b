// Table settings records: ProvisionedThroughput, OnDemandThroughput, SseSpecification and
// Tag, with their JSON form (DynamoDB member names, matched exactly; other members skipped;
// null reads as absent; a record may also be given as an array of its members). Read from a
// parsed JSON value or from text with the same rules; written as compact JSON in member
// order. Reader failures are the JSON reader's texts (with a position when read from text).
// Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/json/record.h"
#include "common/result.h"
#include "engine/types/wire_classes.h"

namespace tessaloy::types {

template <class T>
using RecordResult = common::Result<T, std::string>;

// Written with both members always, null for an absent one.
struct ProvisionedThroughput {
  std::optional<std::int64_t> read_capacity_units;
  std::optional<std::int64_t> write_capacity_units;

  static constexpr std::string_view json_name = "ProvisionedThroughput";
  static constexpr std::string_view json_class = wire_classes::kClassProvisionedThroughput;
  static constexpr auto json_fields() {
    return common::json::fields(common::json::field("ReadCapacityUnits", &ProvisionedThroughput::read_capacity_units),
                           common::json::field("WriteCapacityUnits", &ProvisionedThroughput::write_capacity_units));
  }

  static RecordResult<ProvisionedThroughput> from_json_value(const nlohmann::json& v);
  static RecordResult<ProvisionedThroughput> from_json_text(std::string_view text);
  void write_json(std::string& out) const;
  std::string to_json() const;
  bool operator==(const ProvisionedThroughput&) const = default;
};

// Written with present members only ({} when neither is set).
struct OnDemandThroughput {
  std::optional<std::int64_t> max_read_request_units;
  std::optional<std::int64_t> max_write_request_units;

  static constexpr std::string_view json_name = "OnDemandThroughput";
  static constexpr auto json_fields() {
    return common::json::fields(common::json::field("MaxReadRequestUnits", &OnDemandThroughput::max_read_request_units),
                           common::json::field("MaxWriteRequestUnits", &OnDemandThroughput::max_write_request_units));
  }

  static RecordResult<OnDemandThroughput> from_json_value(const nlohmann::json& v);
  static RecordResult<OnDemandThroughput> from_json_text(std::string_view text);
  void write_json(std::string& out) const;
  std::string to_json() const;
  bool operator==(const OnDemandThroughput&) const = default;
};

// Written with all three members always, null for an absent one.
struct SseSpecification {
  std::optional<bool> enabled;
  std::optional<std::string> sse_type;
  std::optional<std::string> kms_master_key_id;

  static constexpr std::string_view json_name = "SseSpecification";
  static constexpr auto json_fields() {
    return common::json::fields(common::json::field("Enabled", &SseSpecification::enabled),
                           common::json::field("SSEType", &SseSpecification::sse_type),
                           common::json::field("KMSMasterKeyId", &SseSpecification::kms_master_key_id));
  }

  static RecordResult<SseSpecification> from_json_value(const nlohmann::json& v);
  static RecordResult<SseSpecification> from_json_text(std::string_view text);
  void write_json(std::string& out) const;
  std::string to_json() const;
  bool operator==(const SseSpecification&) const = default;
};

struct Tag {
  std::string key;
  std::string value;

  static constexpr std::string_view json_name = "Tag";
  static constexpr std::string_view json_class = wire_classes::kClassTag;
  static constexpr auto json_fields() {
    return common::json::fields(common::json::field("Key", &Tag::key), common::json::field("Value", &Tag::value));
  }

  static RecordResult<Tag> from_json_value(const nlohmann::json& v);
  static RecordResult<Tag> from_json_text(std::string_view text);
  void write_json(std::string& out) const;
  std::string to_json() const;
  bool operator==(const Tag&) const = default;
};

// JSON null gives an absent record; anything else is read as the record.
RecordResult<std::optional<ProvisionedThroughput>> optional_provisioned_throughput_from_json(const nlohmann::json& v);
RecordResult<std::optional<OnDemandThroughput>> optional_on_demand_throughput_from_json(const nlohmann::json& v);
RecordResult<std::optional<SseSpecification>> optional_sse_specification_from_json(const nlohmann::json& v);

// A member value holding an optional throughput record: the record, or null when absent.
void write_optional_json(std::string& out, const std::optional<ProvisionedThroughput>& v);
void write_optional_json(std::string& out, const std::optional<OnDemandThroughput>& v);

// Tag lists: a JSON array of Tag objects in list order.
RecordResult<std::vector<Tag>> tags_from_json_value(const nlohmann::json& v);
RecordResult<std::vector<Tag>> tags_from_json_text(std::string_view text);
std::string tags_to_json(const std::vector<Tag>& tags);

// Reading any declared engine record (or list of them) with the reader texts as one string.
template <class T>
RecordResult<T> read_record_value(const nlohmann::json& v) {
  auto r = common::json::from_value<T>(v);
  if (!r) return common::Err{r.error().to_string()};
  return std::move(r).value();
}
template <class T>
RecordResult<T> read_record_text(std::string_view text) {
  auto r = common::json::from_str<T>(text);
  if (!r) return common::Err{r.error().to_string()};
  return std::move(r).value();
}

}  // namespace tessaloy::types

// The two records whose absent members are written as null.
namespace common::json {
template <>
struct Serialize<tessaloy::types::ProvisionedThroughput> {
  static void write(std::string& out, const tessaloy::types::ProvisionedThroughput& v) { v.write_json(out); }
};
template <>
struct Serialize<tessaloy::types::SseSpecification> {
  static void write(std::string& out, const tessaloy::types::SseSpecification& v) { v.write_json(out); }
};
}  // namespace common::json
