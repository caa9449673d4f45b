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
  auto read = common::json::Deserialize<ScanRequest>::read(reader);
  if (!read) return common::Err{std::move(read).error()};
  ScanRequest request = std::move(read).value();

  request_reader::Constraints c;
  read_op::check_shared_members(c, request.table_name.view(), request.return_consumed_capacity, request.select);
  if (request.limit && request.limit->v == 0) c.add(std::string(kLimitTooSmall));
  if (request.segment && *request.segment < 0) c.add(negative_segment_message(*request.segment));
  if (auto failure = c.failure()) return common::Err{std::move(*failure)};

  // Only a body that passed its checks is looked at past its value.
  if (auto end = reader.end(); !end) return common::Err{std::move(end).error()};

  return request;
}

}  // namespace tessaloy::actions::scan
