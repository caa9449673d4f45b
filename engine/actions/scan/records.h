// The Scan request record with the wire reader, and the response record (shared with Query).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/record.h"
#include "common/json/value.h"
#include "common/result.h"
#include "engine/actions/page_request.h"
#include "engine/actions/page_response.h"
#include "engine/database_records_fwd.h"
#include "engine/types/attribute_value.h"

namespace tessaloy::actions::scan {

// "Value '{segment}' at 'segment' failed to satisfy constraint: ..." for a negative Segment.
std::string negative_segment_message(std::int64_t segment);

// Read from a wire body as the members below, in the declared order that the array form of
// a body follows (exact names, others skipped, null as absent, duplicates refused); then the
// constraints are judged, every failure reported at once, before anything after the value.
struct ScanRequest : PageRequestMembers {
  std::optional<std::int64_t> segment;
  std::optional<std::uint32_t> total_segments;
  std::optional<common::json::Value> scan_filter;

  static constexpr std::string_view json_name = "ScanRequestRaw";
  static constexpr auto json_fields() {
    using R = ScanRequest;
    using common::json::field;
    return common::json::join_fields(table_field(), expression_fields(), page_fields(),
                                     field("Segment", &R::segment).or_default(),
                                     field("TotalSegments", &R::total_segments).or_default(), capacity_field(),
                                     attributes_field(), field("ScanFilter", &R::scan_filter).or_default(),
                                     operator_field());
  }

  // Reads a wire body; the failure is the one the wire server reports (a validation failure
  // for the collected constraint messages, which win over trailing characters).
  static common::Result<ScanRequest, common::json::Error> deserialize(std::string_view body);
};

using ScanResponse = PageResponse;

}  // namespace tessaloy::actions::scan
