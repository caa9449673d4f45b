/*
 * Reads and writes the table settings records. Reading forwards to read_record_value or
 * read_record_text, which work from each record's json_fields and flatten a failure to a string.
 * Writing takes two routes: ProvisionedThroughput and SseSpecification spell out their members by
 * hand to show absent ones as null, while OnDemandThroughput and Tag go through the generic
 * writer. The header's Serialize specialisations call those two hand-written write_json methods,
 * so these must not go through Serialize for their own record, or the calls would never end. The
 * writers append to `out` and leave what it already holds.
 */
#include "engine/types/table_settings.h"

#include "common/json/writer.h"

namespace tessaloy::types {

namespace {

void write_opt_i64(std::string& out, const std::optional<std::int64_t>& v) {
  if (v) common::json::write_i64(out, *v); else out += "null";
}

// The null goes out without quotes, which keeps an absent string apart from one whose text is
// "null".
void write_opt_string(std::string& out, const std::optional<std::string>& v) {
  if (v) common::json::write_string(out, *v); else out += "null";
}

// Works for a type with a const write_json that appends to a string; starting from an empty one
// makes the result the record alone.
template <class T>
std::string written_json(const T& v) {
  std::string out;
  v.write_json(out);
  return out;
}

}  // namespace

RecordResult<ProvisionedThroughput> ProvisionedThroughput::from_json_value(const nlohmann::json& v) {
  return read_record_value<ProvisionedThroughput>(v);
}
RecordResult<ProvisionedThroughput> ProvisionedThroughput::from_json_text(std::string_view text) {
  return read_record_text<ProvisionedThroughput>(text);
}
// Repeats the names and order of json_fields by hand. A member added there must be added here too,
// or it would be read but not written.
void ProvisionedThroughput::write_json(std::string& out) const {
  out += "{\"ReadCapacityUnits\":";
  write_opt_i64(out, read_capacity_units);
  out += ",\"WriteCapacityUnits\":";
  write_opt_i64(out, write_capacity_units);
  out.push_back('}');
}
std::string ProvisionedThroughput::to_json() const { return written_json(*this); }

RecordResult<OnDemandThroughput> OnDemandThroughput::from_json_value(const nlohmann::json& v) {
  return read_record_value<OnDemandThroughput>(v);
}
RecordResult<OnDemandThroughput> OnDemandThroughput::from_json_text(std::string_view text) {
  return read_record_text<OnDemandThroughput>(text);
}
// The generic writer drops absent members, so a record with only the write limit of 3 becomes
// {"MaxWriteRequestUnits":3}.
void OnDemandThroughput::write_json(std::string& out) const { common::json::write_to(out, *this); }
std::string OnDemandThroughput::to_json() const { return written_json(*this); }

RecordResult<SseSpecification> SseSpecification::from_json_value(const nlohmann::json& v) {
  return read_record_value<SseSpecification>(v);
}
RecordResult<SseSpecification> SseSpecification::from_json_text(std::string_view text) {
  return read_record_text<SseSpecification>(text);
}
// The commas can be fixed text because each member is written whether set or not.
void SseSpecification::write_json(std::string& out) const {
  out += "{\"Enabled\":";
  // Tests presence first and the value second: an optional holding false must come out as false,
  // not null.
  if (enabled) out += *enabled ? "true" : "false"; else out += "null";
  out += ",\"SSEType\":";
  write_opt_string(out, sse_type);
  out += ",\"KMSMasterKeyId\":";
  write_opt_string(out, kms_master_key_id);
  out.push_back('}');
}
std::string SseSpecification::to_json() const { return written_json(*this); }

RecordResult<Tag> Tag::from_json_value(const nlohmann::json& v) { return read_record_value<Tag>(v); }
RecordResult<Tag> Tag::from_json_text(std::string_view text) { return read_record_text<Tag>(text); }
// Both members are plain strings with no absent state, so an empty value is still written, as
// "Value":"".
void Tag::write_json(std::string& out) const { common::json::write_to(out, *this); }
std::string Tag::to_json() const { return written_json(*this); }

// The answer has two layers: the result says whether the read succeeded, the optional inside it
// whether a record was there. A null is a success with an empty optional, so check the result
// before looking inside.
RecordResult<std::optional<ProvisionedThroughput>> optional_provisioned_throughput_from_json(const nlohmann::json& v) {
  return read_record_value<std::optional<ProvisionedThroughput>>(v);
}
RecordResult<std::optional<OnDemandThroughput>> optional_on_demand_throughput_from_json(const nlohmann::json& v) {
  return read_record_value<std::optional<OnDemandThroughput>>(v);
}
RecordResult<std::optional<SseSpecification>> optional_sse_specification_from_json(const nlohmann::json& v) {
  return read_record_value<std::optional<SseSpecification>>(v);
}

void write_optional_json(std::string& out, const std::optional<ProvisionedThroughput>& v) {
  if (v) v->write_json(out); else out += "null";
}
// A present record with neither limit set gives {}, which stays distinct from the null of an
// absent record.
void write_optional_json(std::string& out, const std::optional<OnDemandThroughput>& v) {
  if (v) v->write_json(out); else out += "null";
}

RecordResult<std::vector<Tag>> tags_from_json_value(const nlohmann::json& v) { return read_record_value<std::vector<Tag>>(v); }
RecordResult<std::vector<Tag>> tags_from_json_text(std::string_view text) { return read_record_text<std::vector<Tag>>(text); }
// Members come out in declaration order, Key before Value, whatever order they were read in.
std::string tags_to_json(const std::vector<Tag>& tags) { return common::json::to_string(tags); }

}  // namespace tessaloy::types
