// The request check of UpdateTable, the operation's first step: judges the request alone
// (no storage) with the service's texts. First it collects the constraint failures of the
// table's capacity and of every index Update action and reports the first ten in one
// message; then the cross-member rules stop at the first failure. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "engine/actions/update_table/records.h"
#include "engine/errors/error.h"

namespace tessaloy::actions::update_table {

errors::Status validate_update_request(const UpdateTableRequest& request);

// The read and write units a ProvisionedThroughput value asks for: each member taken when it
// is an integer within the signed 64-bit range, else 0; both 0 when the value is not an
// object.
std::pair<std::int64_t, std::int64_t> requested_units(const Value& provisioned_throughput);

}  // namespace tessaloy::actions::update_table
