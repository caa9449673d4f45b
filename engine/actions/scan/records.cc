/*
 * Reads a wire body into a ScanRequest through the shared page reader, adding Scan's own rules on
 * limit and segment to the messages collected there.
 */
#include "engine/actions/scan/records.h"

namespace tessaloy::actions::scan {

namespace {
constexpr std::string_view kLimitTooSmall =
    "Value '0' at 'limit' failed to satisfy constraint: Member must have value greater than or equal to 1";
constexpr std::string_view kSegmentPrefix = "Value '";
constexpr std::string_view kSegmentSuffix =
    "' at 'segment' failed to satisfy constraint: Member must have value greater than or equal to 0";
}  // namespace

// Used by the reader below and by the in-process check in scan.cc, so both give one text.
std::string negative_segment_message(std::int64_t segment) {
  return std::string(kSegmentPrefix) + std::to_string(segment) + std::string(kSegmentSuffix);
}

common::Result<ScanRequest, common::json::Error> ScanRequest::deserialize(std::string_view body) {
  return read_page_request<ScanRequest>(body, [](const ScanRequest& request, request_reader::Constraints& c) {
    // Zero is the only value refused here, so the message can hold a fixed '0'.
    if (request.limit && request.limit->v == 0) c.add(std::string(kLimitTooSmall));
    if (request.segment && *request.segment < 0) c.add(negative_segment_message(*request.segment));
  });
}

}  // namespace tessaloy::actions::scan
