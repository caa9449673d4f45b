// The UpdateTable request, its index actions, its response, the stored form of a table's
// provisioned throughput (StoredProvisionedThroughput) and the removal of a deleted index's
// definition from a table's list.
//
// A body is read by the declared-record rules (exact member names, unknown members skipped,
// null as absent, positional arrays); then the table name is judged. A refused name is a
// validation failure, without position, so that the wire server answers it as a
// ValidationException. Everything else about the request is judged by
// validate_update_request (validate.h), the operation's first step.
//
// Pure functions on the caller's thread; the records are plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/json/error.h"
#include "common/json/record.h"
#include "common/result.h"
#include "engine/actions/create_table/request.h"
#include "engine/actions/describe/table_description.h"
#include "engine/database_records_fwd.h"
#include "engine/types/definitions.h"
#include "engine/types/table_settings.h"
#include "engine/types/wire_classes.h"

namespace tessaloy::actions::update_table {

using common::json::Value;
using create_table::StreamSpecification;

// New throughput for an existing index; a missing throughput is reported by the check.
struct UpdateGsiAction {
  std::string index_name;
  std::optional<types::ProvisionedThroughput> provisioned_throughput;

  static constexpr std::string_view json_name = "UpdateGsiAction";
  static constexpr std::string_view json_class = types::wire_classes::kClassUpdateGsiAction;
  static constexpr auto json_fields() {
    using common::json::field;
    return common::json::fields(field("IndexName", &UpdateGsiAction::index_name),
                           field("ProvisionedThroughput", &UpdateGsiAction::provisioned_throughput).or_default());
  }
  bool operator==(const UpdateGsiAction&) const = default;
};

// A new index. Throughput members inside the action are skipped like any unknown member.
struct CreateGsiAction {
  std::string index_name;
  std::vector<types::KeySchemaElement> key_schema;
  types::Projection projection;

  static constexpr std::string_view json_name = "CreateGsiAction";
  static constexpr std::string_view json_class = types::wire_classes::kClassCreateGsiAction;
  static constexpr auto json_fields() {
    using common::json::field;
    return common::json::fields(field("IndexName", &CreateGsiAction::index_name),
                           field("KeySchema", &CreateGsiAction::key_schema),
                           field("Projection", &CreateGsiAction::projection));
  }
  // The index definition that the table stores for this action (no throughput).
  types::GlobalSecondaryIndex to_index() const;
  bool operator==(const CreateGsiAction&) const = default;
};

struct DeleteGsiAction {
  std::string index_name;

  static constexpr std::string_view json_name = "DeleteGsiAction";
  static constexpr std::string_view json_class = types::wire_classes::kClassDeleteGsiAction;
  static constexpr auto json_fields() {
    return common::json::fields(common::json::field("IndexName", &DeleteGsiAction::index_name));
  }
  bool operator==(const DeleteGsiAction&) const = default;
};

// One element of GlobalSecondaryIndexUpdates; it may carry more than one action (the check
// requires at least one).
struct GlobalSecondaryIndexUpdate {
  std::optional<UpdateGsiAction> update;
  std::optional<CreateGsiAction> create;
  std::optional<DeleteGsiAction> del;

  static constexpr std::string_view json_name = "GlobalSecondaryIndexUpdate";
  static constexpr std::string_view json_class = types::wire_classes::kClassGlobalSecondaryIndexUpdate;
  static constexpr auto json_fields() {
    using common::json::field;
    using R = GlobalSecondaryIndexUpdate;
    return common::json::fields(field("Update", &R::update).or_default(), field("Create", &R::create).or_default(),
                           field("Delete", &R::del).or_default());
  }
  bool operator==(const GlobalSecondaryIndexUpdate&) const = default;
};

// The request as read. ProvisionedThroughput is kept as the JSON received so that the check
// can tell an absent capacity member from a wrong one.
struct UpdateTableRequest {
  common::json::Required<std::string> table_name;
  std::optional<std::vector<types::AttributeDefinition>> attribute_definitions;
  std::optional<std::vector<GlobalSecondaryIndexUpdate>> global_secondary_index_updates;  // absent != empty
  std::optional<StreamSpecification> stream_specification;
  std::optional<bool> deletion_protection_enabled;
  std::optional<Value> provisioned_throughput;
  std::optional<std::string> billing_mode;
  std::optional<std::string> table_class;
  std::optional<types::OnDemandThroughput> on_demand_throughput;

  static constexpr std::string_view json_name = "UpdateTableRequestRaw";
  static constexpr auto json_fields() {
    using common::json::field;
    using R = UpdateTableRequest;
    return common::json::fields(field("TableName", &R::table_name).or_default(),
                           field("AttributeDefinitions", &R::attribute_definitions).or_default(),
                           field("GlobalSecondaryIndexUpdates", &R::global_secondary_index_updates).or_default(),
                           field("StreamSpecification", &R::stream_specification).or_default(),
                           field("DeletionProtectionEnabled", &R::deletion_protection_enabled).or_default(),
                           field("ProvisionedThroughput", &R::provisioned_throughput).or_default(),
                           field("BillingMode", &R::billing_mode).or_default().one_of(create_table::kBillingModeTexts),
                           field("TableClass", &R::table_class).or_default().one_of(create_table::kTableClassTexts),
                           field("OnDemandThroughput", &R::on_demand_throughput).or_default());
  }
  // The typed form of the member held as read: the throughput CreateTable reads.
  static constexpr auto held_fields() {
    return common::json::fields(
        common::json::field("ProvisionedThroughput", &create_table::CreateTableRequest::provisioned_throughput));
  }

  // Reads a whole body text; reader failures carry their position, the table-name refusals
  // are validation failures without one.
  static common::Result<UpdateTableRequest, common::json::Error> deserialize(std::string_view json_text);

  bool operator==(const UpdateTableRequest&) const = default;
};

struct UpdateTableResponse {
  TableDescription table_description;

  static constexpr std::string_view json_name = "UpdateTableResponse";
  static constexpr auto json_fields() {
    return common::json::fields(common::json::field("TableDescription", &UpdateTableResponse::table_description));
  }
};

// A table's provisioned throughput as its catalogue row keeps it: one compact JSON object,
// members in this order, absent optional members left out.
struct StoredProvisionedThroughput {
  std::int64_t read_capacity_units = 0;
  std::int64_t write_capacity_units = 0;
  std::optional<double> last_increase_date_time;
  std::optional<double> last_decrease_date_time;
  std::optional<std::uint64_t> number_of_decreases_today;

  static constexpr std::string_view json_name = "StoredProvisionedThroughput";
  static constexpr auto json_fields() {
    using common::json::field;
    using R = StoredProvisionedThroughput;
    return common::json::fields(field("ReadCapacityUnits", &R::read_capacity_units),
                           field("WriteCapacityUnits", &R::write_capacity_units),
                           field("LastIncreaseDateTime", &R::last_increase_date_time),
                           field("LastDecreaseDateTime", &R::last_decrease_date_time),
                           field("NumberOfDecreasesToday", &R::number_of_decreases_today));
  }

  static common::Result<StoredProvisionedThroughput, common::json::Error> from_text(std::string_view text);
  std::string to_text() const;
  bool operator==(const StoredProvisionedThroughput&) const = default;
};

// Removes every definition named `index_name` (byte for byte); the others keep their order.
void remove_index_definition(std::vector<types::GlobalSecondaryIndex>& indexes, std::string_view index_name);

}  // namespace tessaloy::actions::update_table
