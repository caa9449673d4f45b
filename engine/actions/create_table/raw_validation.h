// The first validation stage of CreateTable: judges a RawRequest as read and builds the
// typed CreateTableRequest, or gives one message text with the service's wording.
//
// A missing or malformed table name is reported alone; otherwise every constraint failure
// of the held JSON values is collected in a fixed order and the first ten are reported in
// one message; then three capacity rules stop at the first failure; last, the held values
// are converted with the record readers, whose texts report a wrong JSON kind. Pure; any
// thread; reads no storage.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "engine/actions/create_table/request.h"
#include "engine/actions/create_table/shared_rules.h"

namespace tessaloy::actions::create_table {

common::Result<CreateTableRequest, std::string> validate_raw_and_build(RawRequest raw);

// The projection rules of the collecting pass, given a projection JSON object and its path
// ("globalSecondaryIndexes.1"): an unknown ProjectionType text, an empty NonKeyAttributes.
void collect_proj_errors(const Value& projection, std::string_view path, std::vector<std::string>& errors);

// A request that is a table description (DescribeTable output, as import and cloning
// produce): BillingMode is taken from its BillingModeSummary when the request has none,
// and under PAY_PER_REQUEST the 0/0 capacities that such a description shows for the table
// and its global secondary indexes are dropped. Requests without a summary are unchanged.
void apply_described_billing_mode(RawRequest& raw);

}  // namespace tessaloy::actions::create_table
