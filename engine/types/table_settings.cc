#include "engine/types/table_settings.h"

#include "engine/types/json_out.h"
#include "engine/types/record_reader.h"

namespace tessaloy::types {

namespace rr = record_reader;

namespace {

void write_opt_i64(std::string& out, const std::optional<std::int64_t>& v) {
  if (v) out += std::to_string(*v); else out += "null";
}

void write_opt_string(std::string& out, const std::optional<std::string>& v) {
  if (v) json_out::write_string(out, *v); else out += "null";
}

template <class T>
RecordResult<T> from_text(std::string_view text) {
  auto v = rr::parse_text(text);
  if (!v) return common::Err{std::move(v).error()};
  return T::from_json_value(*v);
}

template <class T>
RecordResult<std::optional<T>> optional_from(const nlohmann::json& v) {
  if (v.is_null()) return std::optional<T>{};
  auto r = T::from_json_value(v);
  if (!r) return common::Err{std::move(r).error()};
  return std::optional<T>{std::move(r).value()};
}

}  // namespace

// ---- ProvisionedThroughput ---------------------------------------------------------------

RecordResult<ProvisionedThroughput> ProvisionedThroughput::from_json_value(const nlohmann::json& v) {
  ProvisionedThroughput r;
  QV_TRY(rr::read_struct(v, "ProvisionedThroughput",
                         {{"ReadCapacityUnits", "", false, rr::optional_into(r.read_capacity_units, rr::read_i64)},
                          {"WriteCapacityUnits", "", false, rr::optional_into(r.write_capacity_units, rr::read_i64)}}));
  return r;
}

RecordResult<ProvisionedThroughput> ProvisionedThroughput::from_json_text(std::string_view text) {
  return from_text<ProvisionedThroughput>(text);
}

void ProvisionedThroughput::write_json(std::string& out) const {
  out += "{\"ReadCapacityUnits\":";
  write_opt_i64(out, read_capacity_units);
  out += ",\"WriteCapacityUnits\":";
  write_opt_i64(out, write_capacity_units);
  out.push_back('}');
}

std::string ProvisionedThroughput::to_json() const {
  std::string out;
  write_json(out);
  return out;
}

// ---- OnDemandThroughput ------------------------------------------------------------------

RecordResult<OnDemandThroughput> OnDemandThroughput::from_json_value(const nlohmann::json& v) {
  OnDemandThroughput r;
  QV_TRY(rr::read_struct(
      v, "OnDemandThroughput",
      {{"MaxReadRequestUnits", "", false, rr::optional_into(r.max_read_request_units, rr::read_i64)},
       {"MaxWriteRequestUnits", "", false, rr::optional_into(r.max_write_request_units, rr::read_i64)}}));
  return r;
}

RecordResult<OnDemandThroughput> OnDemandThroughput::from_json_text(std::string_view text) {
  return from_text<OnDemandThroughput>(text);
}

void OnDemandThroughput::write_json(std::string& out) const {
  out.push_back('{');
  if (max_read_request_units) out += "\"MaxReadRequestUnits\":" + std::to_string(*max_read_request_units);
  if (max_write_request_units) {
    if (max_read_request_units) out.push_back(',');
    out += "\"MaxWriteRequestUnits\":" + std::to_string(*max_write_request_units);
  }
  out.push_back('}');
}

std::string OnDemandThroughput::to_json() const {
  std::string out;
  write_json(out);
  return out;
}

// ---- SseSpecification --------------------------------------------------------------------

RecordResult<SseSpecification> SseSpecification::from_json_value(const nlohmann::json& v) {
  SseSpecification r;
  QV_TRY(rr::read_struct(v, "SseSpecification",
                         {{"Enabled", "", false, rr::optional_into(r.enabled, rr::read_bool)},
                          {"SSEType", "", false, rr::optional_into(r.sse_type, rr::read_string)},
                          {"KMSMasterKeyId", "", false, rr::optional_into(r.kms_master_key_id, rr::read_string)}}));
  return r;
}

RecordResult<SseSpecification> SseSpecification::from_json_text(std::string_view text) {
  return from_text<SseSpecification>(text);
}

void SseSpecification::write_json(std::string& out) const {
  out += "{\"Enabled\":";
  if (enabled) out += *enabled ? "true" : "false"; else out += "null";
  out += ",\"SSEType\":";
  write_opt_string(out, sse_type);
  out += ",\"KMSMasterKeyId\":";
  write_opt_string(out, kms_master_key_id);
  out.push_back('}');
}

std::string SseSpecification::to_json() const {
  std::string out;
  write_json(out);
  return out;
}

// ---- Tag ---------------------------------------------------------------------------------

RecordResult<Tag> Tag::from_json_value(const nlohmann::json& v) {
  Tag r;
  QV_TRY(rr::read_struct(v, "Tag",
                         {{"Key", "", true, rr::into(r.key, rr::read_string)},
                          {"Value", "", true, rr::into(r.value, rr::read_string)}}));
  return r;
}

RecordResult<Tag> Tag::from_json_text(std::string_view text) { return from_text<Tag>(text); }

void Tag::write_json(std::string& out) const {
  out += "{\"Key\":";
  json_out::write_string(out, key);
  out += ",\"Value\":";
  json_out::write_string(out, value);
  out.push_back('}');
}

std::string Tag::to_json() const {
  std::string out;
  write_json(out);
  return out;
}

// ---- Optional forms and lists ------------------------------------------------------------

RecordResult<std::optional<ProvisionedThroughput>> optional_provisioned_throughput_from_json(const nlohmann::json& v) {
  return optional_from<ProvisionedThroughput>(v);
}
RecordResult<std::optional<OnDemandThroughput>> optional_on_demand_throughput_from_json(const nlohmann::json& v) {
  return optional_from<OnDemandThroughput>(v);
}
RecordResult<std::optional<SseSpecification>> optional_sse_specification_from_json(const nlohmann::json& v) {
  return optional_from<SseSpecification>(v);
}

void write_optional_json(std::string& out, const std::optional<ProvisionedThroughput>& v) {
  if (v) v->write_json(out); else out += "null";
}
void write_optional_json(std::string& out, const std::optional<OnDemandThroughput>& v) {
  if (v) v->write_json(out); else out += "null";
}

RecordResult<std::vector<Tag>> tags_from_json_value(const nlohmann::json& v) {
  return rr::read_list<Tag>(v, &Tag::from_json_value);
}

RecordResult<std::vector<Tag>> tags_from_json_text(std::string_view text) {
  auto v = rr::parse_text(text);
  if (!v) return common::Err{std::move(v).error()};
  return tags_from_json_value(*v);
}

std::string tags_to_json(const std::vector<Tag>& tags) {
  std::string out = "[";
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (i) out.push_back(',');
    tags[i].write_json(out);
  }
  out.push_back(']');
  return out;
}

}  // namespace tessaloy::types
