/*
 * Checks an UpdateTable request on its own, without looking at any stored table, and stops at the
 * first stage that fails. Capacity and index-update messages are gathered first and reported
 * together; after that each check returns a single message. The order of the stages decides which
 * error a request with several mistakes gets. The lenient reading of capacity units, where
 * anything unusable counts as 0, can also be called separately.
 */
#include "engine/actions/update_table/validate.h"

#include <set>
#include <string>
#include <vector>

#include "engine/actions/create_table/shared_rules.h"
#include "engine/actions/request_reader.h"
#include "engine/validation/texts.h"
#include "engine/validation/validation.h"

namespace tessaloy::actions::update_table {

namespace {

using errors::TessaloyError;
namespace texts = validation::texts;

// Where a unit or an index update stands in the request, as the messages name it.
constexpr std::string_view kTablePath = "provisionedThroughput.";
// With the constant below and a position counted from 1, this gives paths such as
// "globalSecondaryIndexUpdates.1.member.update.indexName".
constexpr std::string_view kUpdatesPath = "globalSecondaryIndexUpdates.";
constexpr std::string_view kUpdateMember = ".member.update.";

using create_table::kValueAtLeastOne;
using create_table::member;
using create_table::whole_number;

// One capacity unit: absent gives the null message, an integer below 1 its own message, any
// other value nothing.
void collect_unit(std::optional<std::int64_t> units, bool present, const std::string& path,
                  std::vector<std::string>& errors) {
  if (!present) {
    errors.push_back(validation::null_member_message(path));
  } else if (units && *units < 1) {
    errors.push_back(validation::value_at_message(std::to_string(*units), path, kValueAtLeastOne));
  }
}

// The two name checks are independent, so one name can add two messages. A missing throughput adds
// one message for the whole object and none for its units. Write units are reported before read
// units.
void collect_update_action(const UpdateGsiAction& update, std::size_t position, std::vector<std::string>& errors) {
  std::string base(kUpdatesPath);
  base += std::to_string(position);
  base += kUpdateMember;
  const std::string& name = update.index_name;
  if (name.size() < 3)
    errors.push_back(validation::value_at_message(name, base + "indexName", texts::must<texts::kLengthAtLeast, "3">));
  if (!validation::matches_name_pattern(name))
    errors.push_back(
        validation::value_at_message(name, base + "indexName", texts::must<texts::kMatchPattern, texts::kNamePattern>));
  const std::string pt_path = base + "provisionedThroughput";
  if (!update.provisioned_throughput) {
    errors.push_back(validation::null_member_message(pt_path));
    return;
  }
  const auto& pt = *update.provisioned_throughput;
  collect_unit(pt.write_capacity_units, pt.write_capacity_units.has_value(), pt_path + ".writeCapacityUnits", errors);
  collect_unit(pt.read_capacity_units, pt.read_capacity_units.has_value(), pt_path + ".readCapacityUnits", errors);
}

// An element with several actions goes by the first one found, in the order update, create,
// delete. The pointer refers into `u` and is null when there is no action.
const std::string* index_name_of(const GlobalSecondaryIndexUpdate& u) {
  if (u.update) return &u.update->index_name;
  if (u.create) return &u.create->index_name;
  if (u.del) return &u.del->index_name;
  return nullptr;
}

errors::Status fail(std::string message) { return common::Err{TessaloyError::validation(std::move(message))}; }

}  // namespace

// Returns read units, then write units. A read value of 2.5 with a write value of 6 gives {0, 6};
// a value that is not an object gives {0, 0}.
std::pair<std::int64_t, std::int64_t> requested_units(const Value& pt) {
  if (!pt.is_object()) return {0, 0};
  auto units = [&](const char* name) -> std::int64_t {
    const Value* v = member(pt, name);
    if (!v) return 0;
    return whole_number(*v).value_or(0);
  };
  return {units("ReadCapacityUnits"), units("WriteCapacityUnits")};
}

errors::Status validate_update_request(const UpdateTableRequest& request) {
  const std::optional<Value>& pt = request.provisioned_throughput;
  const auto& updates = request.global_secondary_index_updates;

  std::vector<std::string> errors;
  if (pt && pt->is_object()) create_table::collect_capacity_errors(*pt, kTablePath, errors);
  if (updates) {
    for (std::size_t i = 0; i < updates->size(); ++i) {
      if ((*updates)[i].update) collect_update_action(*(*updates)[i].update, i + 1, errors);
    }
  }
  if (!errors.empty()) return fail(create_table::format_first_ten(std::move(errors)));

  // BillingMode, then TableClass: the first outside its set is the one failure reported.
  if (auto message = request_reader::outside_declared_set<&UpdateTableRequest::billing_mode>(request))
    return fail(create_table::format_first_ten({std::move(*message)}));
  if (auto message = request_reader::outside_declared_set<&UpdateTableRequest::table_class>(request))
    return fail(create_table::format_first_ten({std::move(*message)}));
  const auto& mode = request.billing_mode;
  // Mere presence is enough: even an empty ProvisionedThroughput object is refused beside
  // PAY_PER_REQUEST.
  if (mode && *mode == create_table::kPayPerRequest && pt) {
    return fail(std::string(create_table::kNeitherCapacityOnDemand));
  }
  // Only the upper bounds are checked here, read before write, so a request over both limits
  // reports the read units.
  if (pt && pt->is_object() && !pt->empty()) {
    auto [read, write] = requested_units(*pt);
    if (read > create_table::kMaxTableCapacityUnits) return fail(create_table::read_capacity_out_of_bounds(read));
    if (write > create_table::kMaxTableCapacityUnits) return fail(create_table::write_capacity_out_of_bounds(write));
  }
  // An empty list of index updates does not count as a change, and neither do attribute
  // definitions alone.
  const bool any_update = pt || mode || request.table_class || request.stream_specification ||
                          request.deletion_protection_enabled || request.on_demand_throughput ||
                          (updates && !updates->empty());
  if (!any_update) return fail(std::string(texts::kNothingToUpdate));
  if (updates) {
    // Must finish before the loop below, which dereferences index_name_of() and would meet a null
    // pointer for an element without an action.
    for (const auto& u : *updates) {
      if (!u.update && !u.create && !u.del) return fail(std::string(texts::kNoIndexAction));
    }
    // The views point at names inside the request, which outlives this set.
    std::set<std::string_view> seen;
    for (const auto& u : *updates) {
      const std::string& name = *index_name_of(u);
      if (!seen.insert(name).second) return fail(std::string(texts::kOneUpdatePerIndex) + name);
    }
  }
  return {};
}

}  // namespace tessaloy::actions::update_table
