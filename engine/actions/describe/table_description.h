// The table description that CreateTable, UpdateTable, DeleteTable and DescribeTable answer
// with, its parts, and the resource names of the engine's tables, indexes and streams.
//
// build_table_description derives everything from one stored catalogue row: stored JSON
// texts that do not read count as missing, so it never fails and never touches items. The
// records are written as compact JSON with their members in the order declared here and
// absent optional members left out. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/json/record.h"
#include "engine/storage/records.h"
#include "engine/types/definitions.h"
#include "engine/types/table_settings.h"

namespace tessaloy::actions {

// The billing mode of an on-demand table.
inline constexpr std::string_view kPayPerRequest = "PAY_PER_REQUEST";
// The encryption type of an encrypted table that names none.
inline constexpr std::string_view kDefaultSseType = "KMS";

// The fixed region and account of every resource name the engine makes.
inline constexpr std::string_view kArnRegion = "tessaloy";
// Kept as text because a number would lose the leading zeros.
inline constexpr std::string_view kArnAccount = "000000000000";

// These join their arguments as given, with no check or escaping. Table Orders and index byStatus
// give "arn:aws:dynamodb:tessaloy:000000000000:table/Orders/index/byStatus"; a stream has
// "/stream/" and its label in that place. The index and stream forms extend the table's, so a
// change to the table form alters all three.
std::string table_arn(std::string_view table_name);
std::string index_arn(std::string_view table_name, std::string_view index_name);
std::string stream_arn(std::string_view table_name, std::string_view stream_label);

// A table's TableId when none is stored: the name-based UUID (version 5, OID namespace) of
// "tessaloy:table:{name}:{created_at}", so it is the same on every call.
std::string derived_table_id(std::string_view table_name, std::int64_t created_at);

// Used both for a table and for each global index. A default-made value, with zero counts and no
// dates, is what an on-demand table without stored throughput shows.
struct TableProvisionedThroughputDescription {
  std::uint64_t read_capacity_units = 0;
  std::uint64_t write_capacity_units = 0;
  std::uint64_t number_of_decreases_today = 0;
  // The dates are filled only from a table's stored throughput; the builder leaves them absent for
  // an index.
  std::optional<double> last_increase_date_time;
  std::optional<double> last_decrease_date_time;

  static constexpr std::string_view json_name = "TableProvisionedThroughputDescription";
  static constexpr auto json_fields() {
    using common::json::field;
    using T = TableProvisionedThroughputDescription;
    // The JSON follows this list, not the struct itself. A member added above but not here would
    // take part in comparison and yet never be written, and reordering the entries changes the
    // order on the wire. The same holds for the other records here.
    return common::json::fields(field("ReadCapacityUnits", &T::read_capacity_units),
                           field("WriteCapacityUnits", &T::write_capacity_units),
                           field("NumberOfDecreasesToday", &T::number_of_decreases_today),
                           field("LastIncreaseDateTime", &T::last_increase_date_time),
                           field("LastDecreaseDateTime", &T::last_decrease_date_time));
  }
  bool operator==(const TableProvisionedThroughputDescription&) const = default;
};

// The builder makes this only for an on-demand table, so its absence is how a provisioned table
// shows.
struct BillingModeSummary {
  std::string billing_mode;
  // Left empty by the builder, so it does not appear in the descriptions it makes.
  std::optional<double> last_update_to_pay_per_request_date_time;

  static constexpr std::string_view json_name = "BillingModeSummary";
  static constexpr auto json_fields() {
    using common::json::field;
    return common::json::fields(field("BillingMode", &BillingModeSummary::billing_mode),
                           field("LastUpdateToPayPerRequestDateTime",
                                 &BillingModeSummary::last_update_to_pay_per_request_date_time));
  }
  bool operator==(const BillingModeSummary&) const = default;
};

// Carries the same fact as BillingModeSummary under another member name. The builder sets the two
// together, and a change to one needs the matching change to the other or the answer contradicts
// itself.
struct TableThroughputModeSummary {
  std::string table_throughput_mode;
  std::optional<double> last_update_to_pay_per_request_date_time;

  static constexpr std::string_view json_name = "TableThroughputModeSummary";
  static constexpr auto json_fields() {
    using common::json::field;
    return common::json::fields(field("TableThroughputMode", &TableThroughputModeSummary::table_throughput_mode),
                           field("LastUpdateToPayPerRequestDateTime",
                                 &TableThroughputModeSummary::last_update_to_pay_per_request_date_time));
  }
  bool operator==(const TableThroughputModeSummary&) const = default;
};

// The members both kinds of index description have: the index and its keys first, its
// size last.
struct IndexDescriptionMembers {
  std::string index_name;
  // Built from the table's name and the index's name, so it must be made while both are still at
  // hand.
  std::string index_arn;
  std::vector<types::KeySchemaElement> key_schema;
  types::Projection projection;
  // The builder sets both sizes to 0 instead of leaving them absent, so they are figures to show
  // and not a count of the index's rows.
  std::optional<std::int64_t> item_count;
  std::optional<std::int64_t> index_size_bytes;

  // Split from size_fields so that a derived record can place its own members between the two
  // halves; one joined list would force them to the front or the end.
  static constexpr auto head_fields() {
    using common::json::field;
    using T = IndexDescriptionMembers;
    return common::json::fields(field("IndexName", &T::index_name), field("IndexArn", &T::index_arn),
                                field("KeySchema", &T::key_schema), field("Projection", &T::projection));
  }
  static constexpr auto size_fields() {
    using common::json::field;
    using T = IndexDescriptionMembers;
    return common::json::fields(field("ItemCount", &T::item_count), field("IndexSizeBytes", &T::index_size_bytes));
  }
  // The derived records' defaulted comparisons compare this base part too, so they need this
  // operator.
  bool operator==(const IndexDescriptionMembers&) const = default;
};

// Adds status and capacity to the shared members; only the global kind has them here.
struct GlobalSecondaryIndexDescription : IndexDescriptionMembers {
  // Always ACTIVE when made by the builder. It starts out empty, so code that fills this record by
  // hand must set it.
  std::string index_status;
  // Optional in the record, but the builder fills it for each global index, with zeros where the
  // definition has no throughput.
  std::optional<TableProvisionedThroughputDescription> provisioned_throughput;

  static constexpr std::string_view json_name = "GlobalSecondaryIndexDescription";
  static constexpr auto json_fields() {
    using common::json::field;
    using T = GlobalSecondaryIndexDescription;
    // The order written is IndexName, IndexArn, KeySchema, Projection, IndexStatus,
    // ProvisionedThroughput, ItemCount, IndexSizeBytes.
    return common::json::join_fields(head_fields(), field("IndexStatus", &T::index_status),
                                     field("ProvisionedThroughput", &T::provisioned_throughput), size_fields());
  }
  bool operator==(const GlobalSecondaryIndexDescription&) const = default;
};

// Has no members of its own: being a separate type gives it its own JSON name and field list, and
// keeps the two index lists of a table from being mixed up.
struct LocalSecondaryIndexDescription : IndexDescriptionMembers {
  static constexpr std::string_view json_name = "LocalSecondaryIndexDescription";
  static constexpr auto json_fields() { return common::json::join_fields(head_fields(), size_fields()); }
  bool operator==(const LocalSecondaryIndexDescription&) const = default;
};

// The builder makes this only when the stream is on and then sets the flag to true. A table
// without a stream has no such record at all, so the false default does not come out of the
// builder.
struct StreamSpecificationDescription {
  bool stream_enabled = false;
  // Copied from the row as it is, so it may be absent even though the stream is on.
  std::optional<std::string> stream_view_type;

  static constexpr std::string_view json_name = "StreamSpecificationDescription";
  static constexpr auto json_fields() {
    using common::json::field;
    return common::json::fields(field("StreamEnabled", &StreamSpecificationDescription::stream_enabled),
                           field("StreamViewType", &StreamSpecificationDescription::stream_view_type));
  }
  bool operator==(const StreamSpecificationDescription&) const = default;
};

// Status decides what else is filled: ENABLED comes with a type and a key ARN, DISABLED with no
// key ARN and a type only if one was stored. A table with no readable encryption settings has no
// record.
struct SseDescription {
  std::string status;
  std::optional<std::string> sse_type;
  std::optional<std::string> kms_master_key_arn;

  static constexpr std::string_view json_name = "SseDescription";
  static constexpr auto json_fields() {
    using common::json::field;
    // The names on the wire keep their capitals in SSEType and KMSMasterKeyArn, so they cannot be
    // derived from the member names by a simple rule.
    return common::json::fields(field("Status", &SseDescription::status), field("SSEType", &SseDescription::sse_type),
                           field("KMSMasterKeyArn", &SseDescription::kms_master_key_arn));
  }
  bool operator==(const SseDescription&) const = default;
};

// Present only when the row stores a class; no default class is filled in.
struct TableClassSummary {
  std::string table_class;

  static constexpr std::string_view json_name = "TableClassSummary";
  static constexpr auto json_fields() {
    return common::json::fields(common::json::field("TableClass", &TableClassSummary::table_class));
  }
  bool operator==(const TableClassSummary&) const = default;
};

// Plain members are those the description always has; the optional ones may be left out. For the
// two index lists, absent and empty are different values, and they compare as different.
struct TableDescription {
  std::string table_name;
  // Optional in the record, though the builder always gives a value, stored or derived.
  std::optional<std::string> table_id;
  std::string table_arn;
  std::string table_status;
  std::vector<types::KeySchemaElement> key_schema;
  std::vector<types::AttributeDefinition> attribute_definitions;
  std::optional<double> creation_date_time;
  // Absent means that the caller gave no count, while 0 is a stated count. The builder does not
  // count items itself, which lets DeleteTable pass 0 for a table that still held some.
  std::optional<std::int64_t> item_count;
  std::optional<std::int64_t> table_size_bytes;
  std::optional<TableProvisionedThroughputDescription> provisioned_throughput;
  std::optional<BillingModeSummary> billing_mode_summary;
  std::optional<TableThroughputModeSummary> table_throughput_mode_summary;
  std::optional<std::vector<GlobalSecondaryIndexDescription>> global_secondary_indexes;
  std::optional<std::vector<LocalSecondaryIndexDescription>> local_secondary_indexes;
  std::optional<StreamSpecificationDescription> stream_specification;
  // The ARN ends in the label, so the two are set together or not at all.
  std::optional<std::string> latest_stream_arn;
  std::optional<std::string> latest_stream_label;
  std::optional<SseDescription> sse_description;
  std::optional<TableClassSummary> table_class_summary;
  // The builder always sets this, so an unprotected table shows false and not a missing member.
  std::optional<bool> deletion_protection_enabled;
  std::optional<types::OnDemandThroughput> on_demand_throughput;

  static constexpr std::string_view json_name = "TableDescription";
  static constexpr auto json_fields() {
    using common::json::field;
    using T = TableDescription;
    // Both output methods below work from this list, so a new table member reaches the answers
    // only once it is entered here, at the place it should have on the wire.
    return common::json::fields(field("TableName", &T::table_name), field("TableId", &T::table_id),
                           field("TableArn", &T::table_arn), field("TableStatus", &T::table_status),
                           field("KeySchema", &T::key_schema),
                           field("AttributeDefinitions", &T::attribute_definitions),
                           field("CreationDateTime", &T::creation_date_time), field("ItemCount", &T::item_count),
                           field("TableSizeBytes", &T::table_size_bytes),
                           field("ProvisionedThroughput", &T::provisioned_throughput),
                           field("BillingModeSummary", &T::billing_mode_summary),
                           field("TableThroughputModeSummary", &T::table_throughput_mode_summary),
                           field("GlobalSecondaryIndexes", &T::global_secondary_indexes),
                           field("LocalSecondaryIndexes", &T::local_secondary_indexes),
                           field("StreamSpecification", &T::stream_specification),
                           field("LatestStreamArn", &T::latest_stream_arn),
                           field("LatestStreamLabel", &T::latest_stream_label),
                           field("SSEDescription", &T::sse_description),
                           field("TableClassSummary", &T::table_class_summary),
                           field("DeletionProtectionEnabled", &T::deletion_protection_enabled),
                           field("OnDemandThroughput", &T::on_demand_throughput));
  }

  // Writes into the caller's string, which suits a description placed inside a larger answer;
  // to_json returns a string of its own.
  void write_json(std::string& out) const;
  std::string to_json() const;
  // Compares the members, including the nested lists in their order, so the same indexes in
  // another order count as different.
  bool operator==(const TableDescription&) const = default;
};

// The description of one stored table. `item_count` and `size_bytes` are copied into
// ItemCount and TableSizeBytes (absent stays absent). Never fails.
TableDescription build_table_description(const storage::TableMetadata& meta, std::optional<std::int64_t> item_count,
                                         std::optional<std::int64_t> size_bytes);

}  // namespace tessaloy::actions

namespace tessaloy {
using actions::TableDescription;
}  // namespace tessaloy
