/*
 * Answers whether time to live is switched on for a table, and by which attribute, from the
 * table's stored metadata alone.
 */
#include "engine/actions/ttl/describe_time_to_live.h"

#include "engine/actions/helpers.h"
#include "engine/validation/validation.h"

namespace tessaloy::actions::describe_time_to_live {

namespace {
constexpr const char* kEnabled = "ENABLED";
constexpr const char* kDisabled = "DISABLED";
}  // namespace

errors::Result<DescribeTimeToLiveResponse> execute(storage::Storage& store,
                                                   const DescribeTimeToLiveRequest& request) {
  // Runs before the lookup, so a malformed name is reported as a validation error and not as a
  // missing table.
  QV_TRY(validation::validate_table_name(request.table_name));
  auto meta = QV_TRY(helpers::require_table(store, request.table_name));
  DescribeTimeToLiveResponse out;
  if (meta.ttl_enabled) {
    out.time_to_live_description.time_to_live_status = kEnabled;
    out.time_to_live_description.attribute_name = meta.ttl_attribute;
  } else {
    // The attribute name stays unset here.
    out.time_to_live_description.time_to_live_status = kDisabled;
  }
  return out;
}

}  // namespace tessaloy::actions::describe_time_to_live
