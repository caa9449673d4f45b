// The result record of one Query or Scan page. Both operations answer with the same members
// in the same order, so one record and one writer serve both: a Query page and a Scan page
// with the same content produce the same text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/record.h"
#include "engine/actions/shared_records.h"
#include "engine/types/attribute_value.h"
#include "engine/types/capacity.h"

namespace tessaloy::actions {

struct PageResponse : TableCapacity {
  std::optional<std::vector<types::Item>> items;  // absent in COUNT mode
  std::uint64_t count = 0;
  std::uint64_t scanned_count = 0;
  std::optional<types::Item> last_evaluated_key;

  static constexpr std::string_view json_name = "PageResponse";
  static constexpr auto json_fields() {
    using R = PageResponse;
    using common::json::field;
    return common::json::fields(field("Items", &R::items), field("Count", &R::count),
                                field("ScannedCount", &R::scanned_count),
                                field("LastEvaluatedKey", &R::last_evaluated_key), capacity_field());
  }

  // Compact JSON in member order; absent members left out, never written as null.
  static std::string serialize(const PageResponse& response) { return common::json::to_string(response); }
};

}  // namespace tessaloy::actions
