/*
 * Turns a DescribeTable reply into a TableInfo, writes TableInfo and cache statistics out as
 * ordered JSON, and keeps TableInfo values in a map keyed by profile and table name. Parsing goes
 * through small readers that answer an empty or zero default for an absent or mistyped member, so
 * a reply fails only when it has no Table object. The cache judges age at lookup against the
 * current lifetime and leaves stale entries in the map until a put replaces them or a clear
 * removes them. The clock is read before the mutex is taken, and the mutex guards both the map and
 * the lifetime.
 */
#include "src/commands/table_cache/table_cache.h"

#include <algorithm>

#include "common/json/writer.h"
#include "src/dynamo/service.h"

namespace quorvane::commands::table_cache {

namespace {

constexpr std::string_view kProvisioned = "PROVISIONED";

// Answers nullptr for a non-object, an absent name and a JSON null alike, so callers treat
// {"Table": null} just like {}. The pointer refers into v and must not outlive it.
const Value* member(const Value& v, const char* name) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(name);
  if (it == v.end() || it->is_null()) return nullptr;
  return &*it;
}

// A member of another type is not converted: a number here gives "".
std::string text_of(const Value& v, const char* name) {
  const Value* m = member(v, name);
  return m && m->is_string() ? m->get<std::string>() : std::string();
}

std::int64_t whole_of(const Value& v, const char* name) {
  const Value* m = member(v, name);
  if (!m || !m->is_number()) return 0;
  // Must come before the is_number_integer test, which is true for unsigned values too. Counts
  // past the signed range stop at its top: 9223372036854775808 becomes 9223372036854775807 instead
  // of turning negative.
  if (m->is_number_unsigned()) {
    auto u = m->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(u);
  }
  if (m->is_number_integer()) return m->get<std::int64_t>();
  // The cast drops a fraction toward zero, so 2.9 gives 2.
  return static_cast<std::int64_t>(m->get<double>());
}

// Array elements that are not objects are skipped rather than reported, so [{...}, 5, null] gives
// one item. A missing or non-array member gives an empty list.
template <class T, class F>
std::vector<T> list_of(const Value& v, const char* name, F each) {
  std::vector<T> out;
  const Value* m = member(v, name);
  if (!m || !m->is_array()) return out;
  for (const auto& e : *m) {
    if (e.is_object()) out.push_back(each(e));
  }
  return out;
}

// Serves the table and its indexes alike, since both carry their keys under "KeySchema" in the
// same shape.
std::vector<KeySchemaElement> key_schema_of(const Value& v) {
  return list_of<KeySchemaElement>(v, "KeySchema", [](const Value& e) {
    return KeySchemaElement{text_of(e, "AttributeName"), text_of(e, "KeyType")};
  });
}

std::vector<IndexInfo> indexes_of(const Value& table, const char* name) {
  return list_of<IndexInfo>(table, name, [](const Value& e) {
    IndexInfo idx;
    idx.index_name = text_of(e, "IndexName");
    idx.key_schema = key_schema_of(e);
    if (const Value* p = member(e, "Projection")) idx.projection_type = text_of(*p, "ProjectionType");
    // The status is left unset, not set to "", when the reply has none; indexes_value then writes
    // null for it.
    if (const Value* s = member(e, "IndexStatus"); s && s->is_string()) {
      idx.index_status = s->get<std::string>();
    }
    return idx;
  });
}

OrderedValue key_schema_value(const std::vector<KeySchemaElement>& keys) {
  // Starting from array() makes an empty list come out as [] and not as null.
  OrderedValue out = OrderedValue::array();
  for (const auto& k : keys) out.push_back(OrderedValue{{"attributeName", k.attribute_name}, {"keyType", k.key_type}});
  return out;
}

OrderedValue indexes_value(const std::vector<IndexInfo>& indexes) {
  OrderedValue out = OrderedValue::array();
  for (const auto& idx : indexes) {
    out.push_back(OrderedValue{{"indexName", idx.index_name},
                               {"keySchema", key_schema_value(idx.key_schema)},
                               {"projectionType", idx.projection_type},
                               {"indexStatus", idx.index_status ? OrderedValue(*idx.index_status) : OrderedValue(nullptr)}});
  }
  return out;
}

}  // namespace

OrderedValue TableInfo::to_value() const {
  // provisionedThroughput is entered as null at once to hold its place in the member order.
  // Assigning it below replaces the value without moving the member, while the lists added later
  // go to the end.
  OrderedValue out{{"name", name},
                   {"status", status},
                   {"itemCount", item_count},
                   {"tableSizeBytes", table_size_bytes},
                   {"billingMode", billing_mode},
                   {"provisionedThroughput", nullptr},
                   {"keySchema", key_schema_value(key_schema)}};
  if (provisioned_throughput) {
    out["provisionedThroughput"] = OrderedValue{
        {"readCapacityUnits", provisioned_throughput->read_capacity_units},
        {"writeCapacityUnits", provisioned_throughput->write_capacity_units}};
  }
  OrderedValue defs = OrderedValue::array();
  for (const auto& d : attribute_definitions) {
    defs.push_back(OrderedValue{{"attributeName", d.attribute_name}, {"attributeType", d.attribute_type}});
  }
  out["attributeDefinitions"] = std::move(defs);
  out["globalSecondaryIndexes"] = indexes_value(global_secondary_indexes);
  out["localSecondaryIndexes"] = indexes_value(local_secondary_indexes);
  return out;
}

common::Result<TableInfo> table_info_from_description(const std::string& table,
                                                      const Value& reply) {
  const Value* t = member(reply, "Table");
  if (!t || !t->is_object()) return common::Err{dynamo::fill(kTableNotFound, {table})};
  TableInfo info;
  info.name = text_of(*t, "TableName");
  // A description without a usable name takes the one the caller asked for, so the name is empty
  // only if that was empty too.
  if (info.name.empty()) info.name = table;
  info.status = text_of(*t, "TableStatus");
  info.item_count = whole_of(*t, "ItemCount");
  info.table_size_bytes = whole_of(*t, "TableSizeBytes");
  info.billing_mode = std::string(kProvisioned);
  if (const Value* summary = member(*t, "BillingModeSummary")) {
    // A summary whose mode is missing, empty or not a string leaves the PROVISIONED default
    // standing.
    if (std::string mode = text_of(*summary, "BillingMode"); !mode.empty()) info.billing_mode = mode;
  }
  // An object with zero capacities still sets the optional, so an on-demand table described with 0
  // and 0 shows those zeros and not null.
  if (const Value* p = member(*t, "ProvisionedThroughput"); p && p->is_object()) {
    info.provisioned_throughput = ProvisionedThroughput{whole_of(*p, "ReadCapacityUnits"),
                                                        whole_of(*p, "WriteCapacityUnits")};
  }
  info.key_schema = key_schema_of(*t);
  info.attribute_definitions = list_of<AttributeDefinition>(*t, "AttributeDefinitions", [](const Value& e) {
    return AttributeDefinition{text_of(e, "AttributeName"), text_of(e, "AttributeType")};
  });
  info.global_secondary_indexes = indexes_of(*t, "GlobalSecondaryIndexes");
  info.local_secondary_indexes = indexes_of(*t, "LocalSecondaryIndexes");
  return info;
}

OrderedValue CacheEntryStats::to_value() const {
  OrderedValue out = OrderedValue::object();
  out["tableName"] = table_name;
  out["ageSeconds"] = age_seconds;
  out["approxBytes"] = approx_bytes;
  return out;
}

std::optional<TableInfo> TableCache::get_fresh(const std::optional<std::string>& profile,
                                               const std::string& table) const {
  const auto now = now_();
  std::lock_guard lock(mu_);
  auto it = entries_.find(Key{profile, table});
  if (it == entries_.end()) return std::nullopt;
  // The bound is exclusive: with a five-minute lifetime an entry aged 4:59 is served and one aged
  // 5:00 is not. A stale entry is not erased here, so a longer lifetime set later can make it
  // fresh again.
  if (now - it->second.cached_at >= ttl_) return std::nullopt;
  // Answers a copy, which stays valid when another thread replaces or clears the entry after the
  // lock is released.
  return it->second.info;
}

void TableCache::put(const std::optional<std::string>& profile, const std::string& table,
                     TableInfo info) {
  // The size of what describe_table answers for it, as a stand-in for its memory.
  const std::uint64_t bytes = common::json::to_string(info.to_value()).size();
  const auto now = now_();
  std::lock_guard lock(mu_);
  // Replaces the whole entry for a key already present, which restarts its age.
  entries_.insert_or_assign(Key{profile, table}, Entry{std::move(info), now, bytes});
}

void TableCache::clear_profile(const std::string& profile) {
  std::lock_guard lock(mu_);
  // An empty optional never equals a string, so entries cached without a profile survive whatever
  // name is passed.
  std::erase_if(entries_, [&](const auto& e) { return e.first.first == profile; });
}

void TableCache::clear_all() {
  std::lock_guard lock(mu_);
  entries_.clear();
}

void TableCache::set_ttl_minutes(std::uint64_t minutes) {
  // Clamping before the conversion also keeps huge values away from the signed count inside
  // std::chrono::minutes. Entries already held follow the new lifetime at their next lookup.
  minutes = std::clamp(minutes, kMinTtlMinutes, kMaxTtlMinutes);
  std::lock_guard lock(mu_);
  ttl_ = std::chrono::minutes(minutes);
}

std::chrono::minutes TableCache::ttl() const {
  std::lock_guard lock(mu_);
  return ttl_;
}

std::vector<CacheEntryStats> TableCache::stats(const std::optional<std::string>& profile) const {
  const auto now = now_();
  std::vector<CacheEntryStats> out;
  std::lock_guard lock(mu_);
  // The map is ordered by profile and then table, which yields the table names sorted. Stale
  // entries are listed as well, since age is not tested against the lifetime.
  for (const auto& [key, entry] : entries_) {
    if (key.first != profile) continue;
    auto age = std::chrono::duration_cast<std::chrono::seconds>(now - entry.cached_at).count();
    // Another thread may put an entry after now was read but before the lock was taken, giving a
    // negative age. It is raised to 0, because the cast to unsigned would wrap it to a huge
    // number.
    out.push_back({key.second, static_cast<std::uint64_t>(std::max<std::int64_t>(age, 0)),
                   entry.approx_bytes});
  }
  return out;
}

}  // namespace quorvane::commands::table_cache
