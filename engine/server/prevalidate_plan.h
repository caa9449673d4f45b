// What prevalidation checks on every operation, and what the byte scan keeps of a body for
// it, derived at compile time from the item operations' request declarations.
//
// The service checks the kinds of the members the item operations declare on every request,
// whatever its operation ("Key" on a Scan too). The names and kinds come from the records'
// json_fields() (request_kinds.h); kCommonOrder gives only the order in which the checks meet
// them, since the first misfit decides the answer. A member added to one of those records
// that no list below places does not compile.
//
// Constant data; nothing here runs at run time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/actions/delete_item/records.h"
#include "engine/actions/get_item/records.h"
#include "engine/actions/put_item/records.h"
#include "engine/actions/query/records.h"
#include "engine/actions/scan/records.h"
#include "engine/actions/update_item/records.h"
#include "engine/server/request_kinds.h"
#include "engine/types/wire_classes.h"

namespace tessaloy::server::prevalidate_plan {

using request_kinds::Kind;
using request_kinds::MemberKind;

// The members whose kinds every request has checked.
inline constexpr auto kItemMembers =
    request_kinds::member_union<actions::get_item::GetItemRequest, actions::put_item::PutItemRequest,
                                actions::delete_item::DeleteItemRequest, actions::update_item::UpdateItemRequest,
                                actions::query::QueryRequest, actions::scan::ScanRequest>();

// The order in which the common checks meet those members. Maps come first (their kind, then
// their entries' kinds), then texts, integers and flags, each in the order below.
inline constexpr std::string_view kCommonOrder[] = {
    "Key", "Item", "ExpressionAttributeNames", "ExpressionAttributeValues", "ExclusiveStartKey", "Expected",
    "TableName", "IndexName", "ReturnConsumedCapacity", "ReturnValues", "ReturnItemCollectionMetrics",
    "ConditionalOperator", "Select", "ConditionExpression", "FilterExpression", "KeyConditionExpression",
    "ProjectionExpression", "UpdateExpression", "Limit", "Segment", "TotalSegments", "ScanIndexForward",
    "ConsistentRead",
};

// Members whose own kind only the operations that declare them check, in their own plans
// (their entries may still be checked on every request).
inline constexpr std::string_view kKindLeftToOwnPlans[] = {
    "ExclusiveStartKey", "AttributeUpdates", "KeyConditions", "QueryFilter", "ScanFilter",
};

// Members no check looks at: the record reader alone judges them.
inline constexpr std::string_view kLeftToTheReader[] = {
    "ReturnValuesOnConditionCheckFailure",
    "AttributesToGet",
};

enum class Check : std::uint8_t {
  MapKind,        // the member is an object (check_field_is_map)
  MapEntries,     // its entries are objects (check_map_values_are_structs)
  EntriesExists,  // its entries' "Exists" is a flag
  String,
  Integer,        // read by the service as a Java Integer
  Bool,
};

struct Step {
  Check check;
  std::string_view member;
  std::string_view entry_class{};

  constexpr bool operator==(const Step&) const = default;
};

namespace detail {

template <std::size_t N>
constexpr bool listed(const std::string_view (&names)[N], std::string_view name) {
  for (std::string_view n : names)
    if (n == name) return true;
  return false;
}

// Whether `check` applies to `m`, which is in kCommonOrder.
constexpr bool applies(Check check, const MemberKind& m) {
  switch (check) {
    case Check::MapKind: return m.kind == Kind::Map && !listed(kKindLeftToOwnPlans, m.name);
    case Check::MapEntries: return m.kind == Kind::Map && m.struct_entries;
    case Check::EntriesExists:
      return m.kind == Kind::Map && m.entry_class == types::wire_classes::kClassExpectedAttributeValue;
    case Check::String: return m.kind == Kind::String;
    case Check::Integer: return m.kind == Kind::Integer;
    case Check::Bool: return m.kind == Kind::Bool;
  }
  return false;
}

inline constexpr Check kPhases[] = {Check::MapKind, Check::MapEntries, Check::EntriesExists,
                                    Check::String,  Check::Integer,    Check::Bool};

// Every item member placed exactly once, and every placed name a member of a kind the
// checks know.
consteval bool placed_once() {
  for (const MemberKind& m : kItemMembers) {
    const int places = int(listed(kCommonOrder, m.name)) + int(listed(kLeftToTheReader, m.name));
    if (places != 1 && !(places == 0 && listed(kKindLeftToOwnPlans, m.name))) return false;
  }
  for (std::string_view name : kCommonOrder) {
    const MemberKind* m = kItemMembers.find(name);
    if (m == nullptr || m->kind == Kind::List || m->kind == Kind::Struct || m->kind == Kind::Held) return false;
  }
  return true;
}
static_assert(placed_once(), "each member of the item requests is checked in common, by its own plans, or by the reader");

consteval std::size_t count_steps() {
  std::size_t n = 0;
  for (Check check : kPhases)
    for (std::string_view name : kCommonOrder)
      if (applies(check, *kItemMembers.find(name))) ++n;
  return n;
}

consteval auto common_steps() {
  std::array<Step, count_steps()> steps{};
  std::size_t n = 0;
  for (Check check : kPhases) {
    for (std::string_view name : kCommonOrder) {
      const MemberKind& m = *kItemMembers.find(name);
      if (applies(check, m)) steps[n++] = Step{check, m.name, m.entry_class};
    }
  }
  return steps;
}

}  // namespace detail

// The common checks in the order they run.
inline constexpr auto kCommonSteps = detail::common_steps();

// How read_checked_tree keeps a top-level member that a check looks at. A member no check
// names is left out: every check passes an absent member.
enum class Keep : std::uint8_t {
  Whole,         // as read
  MapOfStructs,  // only its kind and its entries' kinds are looked at
  Kind,          // only its kind is looked at, as a map's
  String,        // only the text check looks at it
  Bool,          // only the flag check looks at it
};

// How an operation's own plan (prevalidate.cc) looks at a top-level member. Whoever makes an
// own plan look at another member, or deeper into one, names it here: prevalidate.cc does not
// compile while this table and the plans disagree.
enum class Look : std::uint8_t {
  MapKind,     // its kind, as a map's
  MapEntries,  // its kind and its entries' kinds
  Deeper,      // anything more
};
struct OwnLook {
  std::string_view member;
  Look look;
};
inline constexpr OwnLook kOwnLooks[] = {
    {"ExclusiveStartKey", Look::MapKind},       // Scan, Query
    {"AttributeUpdates", Look::MapEntries},     // the item writes
    {"ScanFilter", Look::Deeper},               // Scan
    {"KeyConditions", Look::Deeper},            // Query
    {"QueryFilter", Look::Deeper},              // Query
    {"AttributeDefinitions", Look::Deeper},     // CreateTable
    {"KeySchema", Look::Deeper},                // CreateTable
    {"LocalSecondaryIndexes", Look::Deeper},    // CreateTable
    {"GlobalSecondaryIndexes", Look::Deeper},   // CreateTable
    {"ProvisionedThroughput", Look::Deeper},    // CreateTable, UpdateTable
    {"GlobalSecondaryIndexUpdates", Look::Deeper},  // UpdateTable
    {"Tags", Look::Deeper},                     // TagResource
    {"RequestItems", Look::Deeper},             // BatchGetItem, BatchWriteItem
};

struct Kept {
  std::string_view member;
  Keep keep;

  constexpr bool operator==(const Kept&) const = default;
};

namespace detail {

struct Looks {
  std::string_view member;
  bool map_kind = false, entries = false, deeper = false, text = false, flag = false;

  constexpr Keep keep() const {
    const int kinds = int(map_kind || entries) + int(text) + int(flag);
    if (deeper || kinds != 1) return Keep::Whole;
    if (entries) return Keep::MapOfStructs;
    if (map_kind) return Keep::Kind;
    return text ? Keep::String : Keep::Bool;
  }
};

template <std::size_t N>
constexpr Looks& looks_of(std::array<Looks, N>& all, std::size_t& size, std::string_view member) {
  for (std::size_t i = 0; i < size; ++i)
    if (all[i].member == member) return all[i];
  all[size].member = member;
  return all[size++];
}

inline constexpr std::size_t kMaxKept = kCommonSteps.size() + std::size(kOwnLooks);

consteval std::pair<std::array<Looks, kMaxKept>, std::size_t> gather_looks() {
  std::array<Looks, kMaxKept> all{};
  std::size_t size = 0;
  for (const Step& s : kCommonSteps) {
    Looks& l = looks_of(all, size, s.member);
    switch (s.check) {
      case Check::MapKind: l.map_kind = true; break;
      case Check::MapEntries: l.entries = true; break;
      case Check::EntriesExists:
      case Check::Integer: l.deeper = true; break;
      case Check::String: l.text = true; break;
      case Check::Bool: l.flag = true; break;
    }
  }
  for (const OwnLook& o : kOwnLooks) {
    Looks& l = looks_of(all, size, o.member);
    if (o.look == Look::MapKind) l.map_kind = true;
    if (o.look == Look::MapEntries) l.entries = true;
    if (o.look == Look::Deeper) l.deeper = true;
  }
  return {all, size};
}

consteval auto kept_members() {
  constexpr auto gathered = gather_looks();
  std::array<Kept, gathered.second> kept{};
  for (std::size_t i = 0; i < kept.size(); ++i) kept[i] = Kept{gathered.first[i].member, gathered.first[i].keep()};
  return kept;
}

}  // namespace detail

// Every top-level member some check looks at, with how the byte scan keeps it.
inline constexpr auto kKept = detail::kept_members();

constexpr std::optional<Keep> keep_of(std::string_view member) {
  for (const Kept& k : kKept)
    if (k.member == member) return k.keep;
  return std::nullopt;
}

}  // namespace tessaloy::server::prevalidate_plan
