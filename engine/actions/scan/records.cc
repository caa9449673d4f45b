#include "engine/actions/scan/records.h"

#include "common/json/text_reader.h"
#include "engine/actions/read_op_common.h"
#include "engine/actions/request_reader.h"

namespace tessaloy::actions::scan {

namespace {
constexpr std::string_view kLimitTooSmall =
    "Value '0' at 'limit' failed to satisfy constraint: Member must have value greater than or equal to 1";
constexpr std::string_view kSegmentPrefix = "Value '";
constexpr std::string_view kSegmentSuffix =
    "' at 'segment' failed to satisfy constraint: Member must have value greater than or equal to 0";
}  // namespace

std::string negative_segment_message(std::int64_t segment) {
  return std::string(kSegmentPrefix) + std::to_string(segment) + std::string(kSegmentSuffix);
}

common::Result<ScanRequest, common::json::Error> ScanRequest::deserialize(std::string_view body) {
  common::json::TextReader reader(body);
  auto read = common::json::Deserialize<ScanRequestRaw>::read(reader);
  if (!read) return common::Err{std::move(read).error()};
  ScanRequestRaw raw = std::move(read).value();

  request_reader::Constraints c;
  read_op::check_shared_members(c, raw.table_name, raw.return_consumed_capacity, raw.select);
  if (raw.limit && raw.limit->v == 0) c.add(std::string(kLimitTooSmall));
  if (raw.segment && *raw.segment < 0) c.add(negative_segment_message(*raw.segment));
  if (auto failure = c.failure()) return common::Err{std::move(*failure)};

  // Only a body that passed its checks is looked at past its value.
  if (auto end = reader.end(); !end) return common::Err{std::move(end).error()};

  ScanRequest out;
  out.table_name = std::move(*raw.table_name);
  out.filter_expression = std::move(raw.filter_expression);
  out.projection_expression = std::move(raw.projection_expression);
  out.expression_attribute_names = std::move(raw.expression_attribute_names);
  out.expression_attribute_values = std::move(raw.expression_attribute_values);
  if (raw.limit) out.limit = raw.limit->v;
  out.exclusive_start_key = std::move(raw.exclusive_start_key);
  out.select = std::move(raw.select);
  out.consistent_read = raw.consistent_read;
  out.index_name = std::move(raw.index_name);
  out.segment = raw.segment;
  out.total_segments = raw.total_segments;
  out.return_consumed_capacity = std::move(raw.return_consumed_capacity);
  out.attributes_to_get = std::move(raw.attributes_to_get);
  out.scan_filter = std::move(raw.scan_filter);
  out.conditional_operator = std::move(raw.conditional_operator);
  return out;
}

}  // namespace tessaloy::actions::scan
