/*
 * Checks a time-to-live request in a fixed order: table name, attribute name, existence of the
 * table, then conflict with an attribute already enabled. The first failure returns at once, so
 * the store is written only when all checks have passed. The answer is the request's own
 * specification, not a value read back.
 */
#include "engine/actions/ttl/update_time_to_live.h"

#include "engine/actions/helpers.h"
#include "engine/validation/validation.h"

namespace tessaloy::actions::update_time_to_live {

namespace {
constexpr const char* kEmptyAttributeName =
    "1 validation error detected: Value '' at 'timeToLiveSpecification.attributeName' failed "
    "to satisfy constraint: Member must have length greater than or equal to 1";
constexpr const char* kOtherAttributeEnabled =
    "TimeToLive is already enabled with a different attribute name";
}  // namespace

errors::Result<UpdateTimeToLiveResponse> execute(storage::Storage& store,
                                                 UpdateTimeToLiveRequest request) {
  // This refers into request, so it must not be read after the move in the final return.
  const TimeToLiveSpecification& ttl = request.time_to_live_specification;
  QV_TRY(validation::validate_table_name(request.table_name));
  if (ttl.attribute_name.empty()) {
    return common::Err{TessaloyError::validation(kEmptyAttributeName)};
  }
  auto meta = QV_TRY(helpers::require_table(store, request.table_name));
  // Only a switch between two enabled names is refused. With expires enabled, expires passes again
  // and ttl does not; a disabled table takes either.
  if (ttl.enabled && meta.ttl_enabled && meta.ttl_attribute &&
      *meta.ttl_attribute != ttl.attribute_name) {
    return common::Err{TessaloyError::validation(kOtherAttributeEnabled)};
  }
  // Disabling forgets the attribute, whatever name the request gives.
  std::optional<std::string> attribute;
  if (ttl.enabled) attribute = ttl.attribute_name;
  if (auto st = store.update_ttl_config(request.table_name, attribute, ttl.enabled); !st) {
    return common::Err{storage::operation_error(st.error())};
  }
  return UpdateTimeToLiveResponse{std::move(request.time_to_live_specification)};
}

}  // namespace tessaloy::actions::update_time_to_live
