/*
 * Turns a stored catalogue row into the table description the table operations answer with, and
 * makes the resource names that appear in it. build_table_description reads each stored JSON text
 * on its own, so one damaged text costs only its own part of the answer. The small stored_ helpers
 * read loose JSON values, while index definitions arrive already typed and go through
 * describe_index. No state is shared between calls; the result depends only on the row and the two
 * counts passed in.
 */
#include "engine/actions/describe/table_description.h"

#include <limits>
#include <utility>

#include "common/ids/uuid.h"
#include "engine/streams/streams.h"

namespace tessaloy::actions {

namespace {

using common::json::Value;

constexpr std::string_view kActive = "ACTIVE";
constexpr std::string_view kSseEnabled = "ENABLED";
constexpr std::string_view kSseDisabled = "DISABLED";
constexpr std::string_view kTableIdPrefix = "tessaloy:table:";

// Gives "arn:aws:dynamodb:tessaloy:000000000000:table/", the common start of table, index and
// stream names.
std::string dynamodb_arn_prefix() {
  std::string out = "arn:aws:dynamodb:";
  out += kArnRegion;
  out += ':';
  out += kArnAccount;
  out += ":table/";
  return out;
}

// A stored capacity figure: an integer that fits a signed 64-bit value. The description
// shows unsigned counts, so a negative figure (which no valid request stores, but a
// program-built one may) shows as 0 rather than wrapping round to a huge number.
std::uint64_t stored_capacity(const Value& obj, const char* name) {
  auto it = obj.find(name);
  if (it == obj.end() || !it->is_number_integer()) return 0;
  if (it->is_number_unsigned()) {
    auto u = it->get<std::uint64_t>();
    // A figure above the signed maximum, such as 9223372036854775808, counts as unreadable and
    // gives 0; it is not cut down to the maximum.
    return u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? u : 0;
  }
  auto i = it->get<std::int64_t>();
  return i > 0 ? static_cast<std::uint64_t>(i) : 0;
}

// The same rule for figures already read into a typed index definition: absent, 0 and -5 all give
// 0.
std::uint64_t capacity_figure(const std::optional<std::int64_t>& v) {
  return v && *v > 0 ? static_cast<std::uint64_t>(*v) : 0;
}

// Anything but a number gives no date, which keeps the member out of the answer instead of showing
// a false one.
std::optional<double> stored_date(const Value& obj, const char* name) {
  auto it = obj.find(name);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// Distinguishes two kinds of bad text: text that does not parse gives no description at all, while
// valid JSON that is not an object, such as "[]", gives one with all counts 0.
std::optional<TableProvisionedThroughputDescription> stored_throughput(const std::string& text) {
  auto parsed = common::json::parse(text);
  if (!parsed) return std::nullopt;
  TableProvisionedThroughputDescription out;
  const Value& v = *parsed;
  if (!v.is_object()) return out;
  out.read_capacity_units = stored_capacity(v, "ReadCapacityUnits");
  out.write_capacity_units = stored_capacity(v, "WriteCapacityUnits");
  auto decreases = v.find("NumberOfDecreasesToday");
  // Unlike the capacity figures, this count may use the whole unsigned range. A negative or
  // fractional value leaves the default 0.
  if (decreases != v.end() && decreases->is_number_integer()) {
    if (decreases->is_number_unsigned()) out.number_of_decreases_today = decreases->get<std::uint64_t>();
    else if (decreases->get<std::int64_t>() >= 0) out.number_of_decreases_today = decreases->get<std::uint64_t>();
  }
  out.last_increase_date_time = stored_date(v, "LastIncreaseDateTime");
  out.last_decrease_date_time = stored_date(v, "LastDecreaseDateTime");
  return out;
}

// Unreadable settings give no description, which differs from readable settings that say disabled.
std::optional<SseDescription> sse_description(const std::string& text, std::string_view table_name) {
  auto sse = types::SseSpecification::from_json_text(text);
  if (!sse) return std::nullopt;
  SseDescription out;
  // Settings that leave out the enabled flag count as disabled.
  if (sse->enabled.value_or(false)) {
    out.status = kSseEnabled;
    out.sse_type = sse->sse_type.value_or(std::string(kDefaultSseType));
    // With no key stored, the table's name is passed in the key's place, so an enabled table has a
    // key ARN either way.
    out.kms_master_key_arn = streams::kms_key_arn(sse->kms_master_key_id ? *sse->kms_master_key_id : table_name);
  } else {
    out.status = kSseDisabled;
    // Copied as stored, without the default type: a disabled table shows a type only if it had
    // one, and no key ARN.
    out.sse_type = sse->sse_type;
  }
  return out;
}

}  // namespace

std::string table_arn(std::string_view table_name) { return dynamodb_arn_prefix() + std::string(table_name); }

std::string index_arn(std::string_view table_name, std::string_view index_name) {
  return table_arn(table_name) + "/index/" + std::string(index_name);
}

std::string stream_arn(std::string_view table_name, std::string_view stream_label) {
  return table_arn(table_name) + "/stream/" + std::string(stream_label);
}

// Changing the prefix or the layout of this text would change the id of each table that has none
// stored. Table Orders with created_at 5 hashes "tessaloy:table:Orders:5", so a table made again
// under the same name at another time gets another id.
std::string derived_table_id(std::string_view table_name, std::int64_t created_at) {
  std::string name(kTableIdPrefix);
  name += table_name;
  name += ':';
  name += std::to_string(created_at);
  return common::ids::new_v5(common::ids::kNamespaceOid, name).to_string();
}

void TableDescription::write_json(std::string& out) const { common::json::write_to(out, *this); }

std::string TableDescription::to_json() const { return common::json::to_string(*this); }

namespace {

// What a global and a local index's description share, taken from its stored definition;
// a new index holds no items yet.
template <class Description, class Definition>
Description describe_index(const std::string& table_name, Definition& definition) {
  Description x;
  // Must come before the next line, which moves the name out of the definition.
  x.index_arn = index_arn(table_name, definition.index_name);
  x.index_name = std::move(definition.index_name);
  x.key_schema = std::move(definition.key_schema);
  x.projection = std::move(definition.projection);
  x.item_count = 0;
  x.index_size_bytes = 0;
  return x;
}

}  // namespace

TableDescription build_table_description(const storage::TableMetadata& meta, std::optional<std::int64_t> item_count,
                                         std::optional<std::int64_t> size_bytes) {
  TableDescription d;
  const std::string& name = meta.table_name;

  // A text that cannot be read leaves the list empty, since this member is not optional.
  if (auto ks = types::key_schema_from_json_text(meta.key_schema)) d.key_schema = std::move(*ks);
  if (auto defs = types::attribute_definitions_from_json_text(meta.attribute_definitions))
    d.attribute_definitions = std::move(*defs);

  if (meta.gsi_definitions) {
    // An unreadable list leaves the member absent, while a readable empty list gives a present,
    // empty one.
    if (auto gsis = types::global_secondary_indexes_from_json_text(*meta.gsi_definitions)) {
      std::vector<GlobalSecondaryIndexDescription> list;
      list.reserve(gsis->size());
      for (auto& g : *gsis) {
        auto x = describe_index<GlobalSecondaryIndexDescription>(name, g);
        // Set for each index without consulting the definition.
        x.index_status = kActive;
        // describe_index has moved the name, keys and projection out of g, but not the throughput,
        // so it can still be read here. An index without one shows zero capacity instead of no
        // member.
        TableProvisionedThroughputDescription pt;
        if (g.provisioned_throughput) {
          pt.read_capacity_units = capacity_figure(g.provisioned_throughput->read_capacity_units);
          pt.write_capacity_units = capacity_figure(g.provisioned_throughput->write_capacity_units);
        }
        x.provisioned_throughput = pt;
        list.push_back(std::move(x));
      }
      d.global_secondary_indexes = std::move(list);
    }
  }

  if (meta.lsi_definitions) {
    if (auto lsis = types::local_secondary_indexes_from_json_text(*meta.lsi_definitions)) {
      std::vector<LocalSecondaryIndexDescription> list;
      list.reserve(lsis->size());
      for (auto& l : *lsis) {
        list.push_back(describe_index<LocalSecondaryIndexDescription>(name, l));
      }
      d.local_secondary_indexes = std::move(list);
    }
  }

  // A row with no billing mode counts as provisioned, not on-demand.
  const bool on_demand = meta.billing_mode && *meta.billing_mode == kPayPerRequest;

  // Stored throughput wins even for an on-demand table; the zero figures are filled in only when
  // nothing is stored. A stored but unreadable text therefore leaves the member absent in both
  // billing modes.
  if (meta.provisioned_throughput) {
    d.provisioned_throughput = stored_throughput(*meta.provisioned_throughput);
  } else if (on_demand) {
    d.provisioned_throughput = TableProvisionedThroughputDescription{};
  }

  if (meta.stream_enabled) {
    d.stream_specification = StreamSpecificationDescription{true, meta.stream_view_type};
    // The stream's ARN contains the label, so without a stored label only the specification is
    // shown.
    if (meta.stream_label) {
      d.latest_stream_arn = stream_arn(name, *meta.stream_label);
      d.latest_stream_label = meta.stream_label;
    }
  }

  if (meta.sse_specification) d.sse_description = sse_description(*meta.sse_specification, name);
  if (meta.table_class) d.table_class_summary = TableClassSummary{*meta.table_class};
  if (meta.on_demand_throughput) {
    if (auto odt = types::OnDemandThroughput::from_json_text(*meta.on_demand_throughput))
      d.on_demand_throughput = std::move(*odt);
  }
  d.deletion_protection_enabled = meta.deletion_protection_enabled;

  d.table_name = name;
  // A stored id takes precedence; the derived one serves rows that have none.
  d.table_id = meta.table_id ? *meta.table_id : derived_table_id(name, meta.created_at);
  d.table_arn = table_arn(name);
  d.table_status = meta.table_status;
  d.creation_date_time = static_cast<double>(meta.created_at);

  if (on_demand) {
    // The time of the switch to on-demand is left absent in both summaries, and a provisioned
    // table gets neither summary.
    d.billing_mode_summary = BillingModeSummary{std::string(kPayPerRequest), std::nullopt};
    d.table_throughput_mode_summary = TableThroughputModeSummary{std::string(kPayPerRequest), std::nullopt};
  }

  d.item_count = item_count;
  d.table_size_bytes = size_bytes;
  return d;
}

}  // namespace tessaloy::actions
