// Table settings records: ProvisionedThroughput, OnDemandThroughput, SseSpecification and
// Tag, with their JSON form (DynamoDB member names, matched exactly; other members skipped;
// null reads as absent). Read from a parsed JSON value or from text (parse, then the same
// rules); written as compact JSON in member order. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace tessaloy::types {

template <class T>
using RecordResult = common::Result<T, std::string>;

// Written with both members always, null for an absent one.
struct ProvisionedThroughput {
  std::optional<std::int64_t> read_capacity_units;
  std::optional<std::int64_t> write_capacity_units;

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

  static RecordResult<SseSpecification> from_json_value(const nlohmann::json& v);
  static RecordResult<SseSpecification> from_json_text(std::string_view text);
  void write_json(std::string& out) const;
  std::string to_json() const;
  bool operator==(const SseSpecification&) const = default;
};

struct Tag {
  std::string key;
  std::string value;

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

}  // namespace tessaloy::types
