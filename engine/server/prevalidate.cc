#include "engine/server/prevalidate.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "common/json/plain_run.h"
#include "common/json/record.h"
#include "common/json/text_reader.h"
#include "common/text/ascii.h"
#include "engine/actions/batch_get_item/records.h"
#include "engine/actions/batch_write_item/records.h"
#include "engine/actions/create_table/request.h"
#include "engine/actions/legacy_conditions.h"
#include "engine/actions/query/records.h"
#include "engine/actions/scan/records.h"
#include "engine/actions/tags/records.h"
#include "engine/actions/update_item/records.h"
#include "engine/actions/update_table/records.h"
#include "engine/server/prevalidate_plan.h"
#include "engine/server/wire_texts.h"
#include "engine/types/definitions.h"
#include "engine/types/table_settings.h"
#include "engine/types/wire_classes.h"

namespace tessaloy::server {

namespace {

using errors::Status;
using errors::TessaloyError;

using namespace types::wire_classes;

using namespace wire_texts;  // the failure texts the codec shares

using common::text::fill;

Status fail(std::string message) { return common::Err{TessaloyError::serialization(std::move(message))}; }
Status fail(std::string_view message) { return fail(std::string(message)); }

// The member's value, or nullptr when absent, null, or `obj` is no object.
const Value* member_of(const Value& obj, std::string_view name) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

// A null or object element passes; an array names `cls`; a scalar is out of place.
Status check_struct_element(const Value& v, std::string_view cls) {
  if (v.is_null() || v.is_object()) return {};
  if (v.is_array()) return fail(fill(kCollectionClassTemplate, cls));
  return fail(kUnexpectedValueType);
}

#define QV_CHECK(expr)                 \
  do {                                 \
    if (auto st_ = (expr); !st_) return st_; \
  } while (0)

// The single checks; `obj` is the object to look in (the request or a nested object).

Status check_field_is_map(const Value& obj, std::string_view member, std::string_view value_class) {
  const Value* v = member_of(obj, member);
  if (!v || v->is_object()) return {};
  if (v->is_array()) return fail(fill(kMapArrayTemplate, value_class));
  return fail(kUnexpectedFieldType);
}

Status check_field_is_struct(const Value& obj, std::string_view member, std::string_view cls) {
  const Value* v = member_of(obj, member);
  if (!v || v->is_object()) return {};
  if (v->is_array()) return fail(fill(kCollectionClassTemplate, cls));
  return fail(kUnexpectedFieldType);
}

Status check_field_is_list(const Value& obj, std::string_view member) {
  const Value* v = member_of(obj, member);
  if (!v || v->is_array()) return {};
  if (v->is_object()) return fail(kStartOfStructure);
  return fail(kUnexpectedFieldType);
}

Status check_field_is_string(const Value& obj, std::string_view member) {
  const Value* v = member_of(obj, member);
  if (!v || v->is_string()) return {};
  if (v->is_boolean()) return fail(fill(v->get<bool>() ? kTrueTemplate : kFalseTemplate, kTypeString));
  if (v->is_number_float()) return fail(fill(kDecimalTemplate, kTypeString));
  if (v->is_number()) return fail(fill(kNumberTemplate, kTypeString));
  if (v->is_array()) return fail(fill(kCollectionClassTemplate, kClassString));
  return fail(kStartOfStructure);
}

Status check_field_is_bool(const Value& obj, std::string_view member) {
  const Value* v = member_of(obj, member);
  if (!v || v->is_boolean()) return {};
  if (v->is_number_float()) return fail(fill(kDecimalTemplate, kTypeBoolean));
  if (v->is_number()) return fail(fill(kNumberTemplate, kTypeBoolean));
  if (v->is_string()) return fail(kUnexpectedToken);
  if (v->is_array()) return fail(fill(kJavaLangTemplate, kTypeBoolean));
  return fail(kStartOfStructure);
}

// `type_word` is "Integer" or "Long".
Status check_field_is_integer_typed(const Value& obj, std::string_view member, std::string_view type_word) {
  const Value* v = member_of(obj, member);
  if (!v || v->is_number()) return {};
  if (v->is_boolean()) return fail(fill(v->get<bool>() ? kTrueTemplate : kFalseTemplate, type_word));
  if (v->is_string()) return fail(fill(kStringValueTemplate, type_word));
  if (v->is_array()) return fail(fill(kJavaLangTemplate, type_word));
  return fail(kStartOfStructure);
}

Status check_map_values_are_structs(const Value& obj, std::string_view member, std::string_view cls) {
  const Value* v = member_of(obj, member);
  if (!v || !v->is_object()) return {};
  for (const auto& entry : v->items()) QV_CHECK(check_struct_element(entry.value(), cls));
  return {};
}

Status check_list_elements_are_structs(const Value& obj, std::string_view member, std::string_view cls) {
  const Value* v = member_of(obj, member);
  if (!v || !v->is_array()) return {};
  for (const auto& element : *v) QV_CHECK(check_struct_element(element, cls));
  return {};
}

Status check_list_elements_are_texts(const Value& obj, std::string_view member) {
  const Value* v = member_of(obj, member);
  if (!v || !v->is_array()) return {};
  for (const auto& element : *v) {
    // Unlike the plain string check, a decimal number is not told apart here.
    if (element.is_number()) return fail(fill(kNumberTemplate, kTypeString));
    if (element.is_boolean())
      return fail(fill(element.get<bool>() ? kTrueTemplate : kFalseTemplate, kTypeString));
  }
  return {};
}

// A list of maps (BatchGetItem's Keys): an element that is no map fails the service's cast
// of the list's element type; a map's entries are objects.
Status check_list_elements_are_maps(const Value& obj, std::string_view member) {
  const Value* keys = member_of(obj, member);
  if (!keys || !keys->is_array()) return {};
  for (const auto& key : *keys) {
    if (key.is_null()) continue;
    if (!key.is_object()) return fail(kClassCast);
    for (const auto& attr : key.items()) {
      if (!attr.value().is_null() && !attr.value().is_object()) return fail(kUnexpectedValueType);
    }
  }
  return {};
}

// The checks an operation's own plan makes on its members and on the records nested in
// them, as data: each step names a member and what is checked of it, the member's kind and
// wire class come from the record that declares it (request_kinds.h). A plan is an explicit
// list because its order is the answer: the first misfit decides the text.
namespace nested {

using request_kinds::Kind;
using request_kinds::MemberKind;

enum class Look : std::uint8_t {
  None,         // a member the record does not declare: nothing to check
  Struct,       // the member is an object; an array names its class
  List,         // the member is an array
  Map,          // the member is an object of named entries; an array names their class
  Text,
  Long,         // an integer, read by the service as a Java Long
  Elements,     // its elements are objects, of its elements' class
  Entries,      // its entries are objects, of its entries' class
  Texts,        // its elements are no numbers or flags
  Maps,         // its elements are maps whose entries are objects
  Within,       // `inner` runs on the member, when it is an object
  EachElement,  // `inner` runs on each element that is an object
  EachEntry,    // `inner` runs on each entry that is an object
  EntryLists,   // each entry is a list of objects of `element_class`; `inner` runs on each
};

struct Step {
  Look look = Look::None;
  std::string_view member{};
  std::string_view cls{};
  std::span<const Step> inner{};
  std::string_view element_class{};
};

// The member `name` as the record R declares it.
template <class R>
consteval MemberKind of(std::string_view name) {
  for (const MemberKind& m : request_kinds::members_of<R>())
    if (m.name == name) return m;
  throw "the record declares no such member";
}

// The same, or no member when R does not declare it (its steps check nothing).
template <class R>
consteval MemberKind of_if(std::string_view name) {
  for (const MemberKind& m : request_kinds::members_of<R>())
    if (m.name == name) return m;
  return {};
}

// A member the service checks though the record does not read it, of the typed form T.
template <class T>
consteval MemberKind undeclared(std::string_view name) {
  return request_kinds::detail::kind_of<T>(name);
}

// The wire class of the record R.
template <class R>
consteval std::string_view class_of() {
  return request_kinds::detail::entry_class<R>();
}

consteval void need(bool fits) {
  if (!fits) throw "the step does not fit the member's declared kind";
}

// The member's own kind, as declared. The integers of nested records (capacity units) are
// ones the service reads as a Long.
consteval Step kind(const MemberKind& m) {
  if (m.name.empty()) return {};
  switch (m.kind) {
    case Kind::Struct: need(!m.entry_class.empty()); return {Look::Struct, m.name, m.entry_class};
    case Kind::List: return {Look::List, m.name};
    case Kind::Map: need(!m.entry_class.empty()); return {Look::Map, m.name, m.entry_class};
    case Kind::String: return {Look::Text, m.name};
    case Kind::Integer: return {Look::Long, m.name};
    default: need(false); return {};
  }
}

consteval Step elements(const MemberKind& m) {
  need(m.kind == Kind::List && !m.entry_class.empty() && m.entry_class != kClassString);
  return {Look::Elements, m.name, m.entry_class};
}

consteval Step entries(const MemberKind& m) {
  need(m.kind == Kind::Map && m.struct_entries);
  return {Look::Entries, m.name, m.entry_class};
}

consteval Step texts(const MemberKind& m) {
  need(m.kind == Kind::List && m.entry_class == kClassString);
  return {Look::Texts, m.name};
}

consteval Step maps(const MemberKind& m) {
  need(m.kind == Kind::List && m.entry_class.empty());
  return {Look::Maps, m.name};
}

consteval Step within(const MemberKind& m, std::span<const Step> inner) {
  if (m.name.empty()) return {};
  need(m.kind == Kind::Struct);
  return {Look::Within, m.name, {}, inner};
}

consteval Step each(const MemberKind& m, std::span<const Step> inner) {
  need(m.kind == Kind::List);
  return {Look::EachElement, m.name, {}, inner};
}

consteval Step each_entry(const MemberKind& m, std::span<const Step> inner) {
  need(m.kind == Kind::Map && m.struct_entries);
  return {Look::EachEntry, m.name, {}, inner};
}

consteval Step entry_lists(const MemberKind& m, std::string_view element_class, std::span<const Step> inner) {
  need(m.kind == Kind::Map && !m.struct_entries && !element_class.empty());
  return {Look::EntryLists, m.name, m.entry_class, inner, element_class};
}

Status run(std::span<const Step> steps, const Value& obj);

Status run(const Step& s, const Value& obj) {
  switch (s.look) {
    case Look::None: return {};
    case Look::Struct: return check_field_is_struct(obj, s.member, s.cls);
    case Look::List: return check_field_is_list(obj, s.member);
    case Look::Map: return check_field_is_map(obj, s.member, s.cls);
    case Look::Text: return check_field_is_string(obj, s.member);
    case Look::Long: return check_field_is_integer_typed(obj, s.member, kTypeLong);
    case Look::Elements: return check_list_elements_are_structs(obj, s.member, s.cls);
    case Look::Entries: return check_map_values_are_structs(obj, s.member, s.cls);
    case Look::Texts: return check_list_elements_are_texts(obj, s.member);
    case Look::Maps: return check_list_elements_are_maps(obj, s.member);
    case Look::Within:
      if (const Value* v = member_of(obj, s.member); v && v->is_object()) return run(s.inner, *v);
      return {};
    case Look::EachElement:
      if (const Value* v = member_of(obj, s.member); v && v->is_array()) {
        for (const auto& element : *v)
          if (element.is_object()) QV_CHECK(run(s.inner, element));
      }
      return {};
    case Look::EachEntry:
      if (const Value* v = member_of(obj, s.member); v && v->is_object()) {
        for (const auto& entry : v->items())
          if (entry.value().is_object()) QV_CHECK(run(s.inner, entry.value()));
      }
      return {};
    case Look::EntryLists:
      if (const Value* v = member_of(obj, s.member); v && v->is_object()) {
        for (const auto& entry : v->items()) {
          const Value& list = entry.value();
          if (list.is_null()) continue;
          // The service casts the entry to its list type, and fails so on anything else.
          if (!list.is_array()) return fail(kClassCast);
          for (const auto& element : list) QV_CHECK(check_struct_element(element, s.element_class));
          for (const auto& element : list)
            if (element.is_object()) QV_CHECK(run(s.inner, element));
        }
      }
      return {};
  }
  return {};
}

Status run(std::span<const Step> steps, const Value& obj) {
  for (const Step& s : steps) QV_CHECK(run(s, obj));
  return {};
}

using types::ProvisionedThroughput;
using types::Projection;

constexpr Step kThroughput[] = {
    kind(of<ProvisionedThroughput>("WriteCapacityUnits")),
    kind(of<ProvisionedThroughput>("ReadCapacityUnits")),
};

constexpr Step kProjectionType[] = {kind(of<Projection>("ProjectionType"))};

constexpr Step kNonKeyAttributes[] = {
    kind(of<Projection>("NonKeyAttributes")),
    texts(of<Projection>("NonKeyAttributes")),
};

// An element of either key list (KeySchema, AttributeDefinitions) has the texts of both
// checked, and an IndexName too.
constexpr Step kKeyTexts[] = {
    kind(of<types::KeySchemaElement>("KeyType")),
    kind(of<types::KeySchemaElement>("AttributeName")),
    kind(of<types::AttributeDefinition>("AttributeType")),
    kind(undeclared<std::string>("IndexName")),
};

// One element of CreateTable's index lists; a global index has a capacity of its own.
template <class Index>
constexpr Step kIndex[] = {
    kind(of<Index>("Projection")),
    kind(of_if<Index>("ProvisionedThroughput")),
    kind(of<Index>("KeySchema")),
    elements(of<Index>("KeySchema")),
    kind(of<Index>("IndexName")),
    each(of<Index>("KeySchema"), kKeyTexts),
    within(of<Index>("Projection"), kProjectionType),
    within(of_if<Index>("ProvisionedThroughput"), kThroughput),
    within(of<Index>("Projection"), kNonKeyAttributes),
};

using CreateTableRequest = actions::create_table::RawRequest;
constexpr Step kCreateTable[] = {
    kind(of<CreateTableRequest>("AttributeDefinitions")),
    kind(of<CreateTableRequest>("KeySchema")),
    kind(of<CreateTableRequest>("LocalSecondaryIndexes")),
    kind(of<CreateTableRequest>("GlobalSecondaryIndexes")),
    elements(of<CreateTableRequest>("AttributeDefinitions")),
    elements(of<CreateTableRequest>("KeySchema")),
    elements(of<CreateTableRequest>("LocalSecondaryIndexes")),
    elements(of<CreateTableRequest>("GlobalSecondaryIndexes")),
    kind(of<CreateTableRequest>("ProvisionedThroughput")),
    within(of<CreateTableRequest>("ProvisionedThroughput"), kThroughput),
    each(of<CreateTableRequest>("KeySchema"), kKeyTexts),
    each(of<CreateTableRequest>("AttributeDefinitions"), kKeyTexts),
    each(of<CreateTableRequest>("LocalSecondaryIndexes"), kIndex<types::LocalSecondaryIndex>),
    each(of<CreateTableRequest>("GlobalSecondaryIndexes"), kIndex<types::GlobalSecondaryIndex>),
};

using actions::update_table::CreateGsiAction;
using actions::update_table::GlobalSecondaryIndexUpdate;
using actions::update_table::UpdateGsiAction;
using actions::update_table::UpdateTableRequest;

// The throughput of a new index is checked, though the action does not read it.
constexpr MemberKind kNewIndexThroughput = undeclared<std::optional<ProvisionedThroughput>>("ProvisionedThroughput");

constexpr Step kCreateIndex[] = {
    kind(of<CreateGsiAction>("Projection")),
    kind(kNewIndexThroughput),
    kind(of<CreateGsiAction>("KeySchema")),
    elements(of<CreateGsiAction>("KeySchema")),
    each(of<CreateGsiAction>("KeySchema"), kKeyTexts),
    within(of<CreateGsiAction>("Projection"), kProjectionType),
    within(kNewIndexThroughput, kThroughput),
};

constexpr Step kUpdateIndex[] = {
    kind(of<UpdateGsiAction>("ProvisionedThroughput")),
    within(of<UpdateGsiAction>("ProvisionedThroughput"), kThroughput),
};

constexpr Step kIndexUpdate[] = {
    kind(of<GlobalSecondaryIndexUpdate>("Create")),
    kind(of<GlobalSecondaryIndexUpdate>("Update")),
    kind(of<GlobalSecondaryIndexUpdate>("Delete")),
    within(of<GlobalSecondaryIndexUpdate>("Create"), kCreateIndex),
    within(of<GlobalSecondaryIndexUpdate>("Update"), kUpdateIndex),
};

constexpr Step kUpdateTable[] = {
    kind(of<UpdateTableRequest>("GlobalSecondaryIndexUpdates")),
    elements(of<UpdateTableRequest>("GlobalSecondaryIndexUpdates")),
    kind(of<UpdateTableRequest>("ProvisionedThroughput")),
    within(of<UpdateTableRequest>("ProvisionedThroughput"), kThroughput),
    each(of<UpdateTableRequest>("GlobalSecondaryIndexUpdates"), kIndexUpdate),
};

using actions::tag_resource::TagResourceRequest;
constexpr Step kTagResource[] = {kind(of<TagResourceRequest>("Tags")), elements(of<TagResourceRequest>("Tags"))};

using actions::batch_get_item::BatchGetItemRequest;
using actions::batch_get_item::KeysAndAttributes;

constexpr Step kTableReads[] = {
    kind(of<KeysAndAttributes>("ExpressionAttributeNames")),
    maps(of<KeysAndAttributes>("Keys")),
};

constexpr Step kBatchGetItem[] = {
    kind(of<BatchGetItemRequest>("RequestItems")),
    entries(of<BatchGetItemRequest>("RequestItems")),
    each_entry(of<BatchGetItemRequest>("RequestItems"), kTableReads),
};

using actions::batch_write_item::BatchWriteItemRequest;
using actions::batch_write_item::DeleteRequest;
using actions::batch_write_item::PutRequest;
using actions::batch_write_item::WriteRequest;

constexpr Step kDeleteWrite[] = {kind(of<DeleteRequest>("Key")), entries(of<DeleteRequest>("Key"))};
constexpr Step kPutWrite[] = {kind(of<PutRequest>("Item")), entries(of<PutRequest>("Item"))};

constexpr Step kWrite[] = {
    kind(of<WriteRequest>("DeleteRequest")),
    kind(of<WriteRequest>("PutRequest")),
    within(of<WriteRequest>("DeleteRequest"), kDeleteWrite),
    within(of<WriteRequest>("PutRequest"), kPutWrite),
};

constexpr Step kBatchWriteItem[] = {
    kind(of<BatchWriteItemRequest>("RequestItems")),
    entry_lists(of<BatchWriteItemRequest>("RequestItems"), class_of<WriteRequest>(), kWrite),
};

// The legacy conditions of Scan and Query, one entry of their maps.
using actions::legacy_conditions::FilterCondition;
constexpr Step kCondition[] = {
    kind(of<FilterCondition>("ComparisonOperator")),
    kind(of<FilterCondition>("AttributeValueList")),
    elements(of<FilterCondition>("AttributeValueList")),
};
constexpr Step kConditionList[] = {kind(of<FilterCondition>("AttributeValueList"))};

using actions::scan::ScanRequest;
constexpr Step kScan[] = {
    kind(of<ScanRequest>("ScanFilter")),
    entries(of<ScanRequest>("ScanFilter")),
    each_entry(of<ScanRequest>("ScanFilter"), kCondition),
    each_entry(of<ScanRequest>("ScanFilter"), kConditionList),
    kind(of<ScanRequest>("ExclusiveStartKey")),
};

using actions::query::QueryRequest;
constexpr Step kQuery[] = {
    kind(of<QueryRequest>("KeyConditions")),
    kind(of<QueryRequest>("QueryFilter")),
    entries(of<QueryRequest>("QueryFilter")),
    entries(of<QueryRequest>("KeyConditions")),
    each_entry(of<QueryRequest>("QueryFilter"), kCondition),
    each_entry(of<QueryRequest>("KeyConditions"), kCondition),
    each_entry(of<QueryRequest>("QueryFilter"), kConditionList),
    kind(of<QueryRequest>("ExclusiveStartKey")),
};

// Every item write checks the legacy updates as UpdateItem declares them.
using actions::update_item::UpdateItemRequest;
constexpr Step kItemWrite[] = {kind(of<UpdateItemRequest>("AttributeUpdates")), entries(of<UpdateItemRequest>("AttributeUpdates"))};

}  // namespace nested

// The checks every request meets, whatever its operation (prevalidate_plan.h).
Status run_common_step(const prevalidate_plan::Step& step, const Value& r) {
  using prevalidate_plan::Check;
  switch (step.check) {
    case Check::MapKind: return check_field_is_map(r, step.member, step.entry_class);
    case Check::MapEntries: return check_map_values_are_structs(r, step.member, step.entry_class);
    case Check::EntriesExists:
      if (const Value* map = member_of(r, step.member); map && map->is_object()) {
        for (const auto& entry : map->items()) {
          if (entry.value().is_object()) QV_CHECK(check_field_is_bool(entry.value(), "Exists"));
        }
      }
      return {};
    case Check::String: return check_field_is_string(r, step.member);
    case Check::Integer: return check_field_is_integer_typed(r, step.member, kTypeInteger);
    case Check::Bool: return check_field_is_bool(r, step.member);
  }
  return {};
}

Status plan_common(const Value& r) {
  for (const auto& step : prevalidate_plan::kCommonSteps) QV_CHECK(run_common_step(step, r));
  return {};
}

// The operations whose members need checks of their own, before the common ones.
struct OwnPlan {
  std::string_view operation;
  std::span<const nested::Step> steps;
};
constexpr OwnPlan kOwnPlans[] = {
    {"Scan", nested::kScan},
    {"Query", nested::kQuery},
    {"PutItem", nested::kItemWrite},
    {"UpdateItem", nested::kItemWrite},
    {"DeleteItem", nested::kItemWrite},
    {"CreateTable", nested::kCreateTable},
    {"UpdateTable", nested::kUpdateTable},
    {"TagResource", nested::kTagResource},
    {"BatchGetItem", nested::kBatchGetItem},
    {"BatchWriteItem", nested::kBatchWriteItem},
};

// The byte scan keeps a top-level member by how the own plans look at it
// (prevalidate_plan::kOwnLooks): that table must say what the plans above do.
consteval bool own_looks_match_the_plans() {
  using prevalidate_plan::Look;
  for (const auto& own : prevalidate_plan::kOwnLooks) {
    bool map_kind = false, entries = false, deeper = false;
    for (const OwnPlan& plan : kOwnPlans) {
      for (const nested::Step& s : plan.steps) {
        if (s.member != own.member) continue;
        map_kind |= s.look == nested::Look::Map;
        entries |= s.look == nested::Look::Entries;
        deeper |= s.look != nested::Look::Map && s.look != nested::Look::Entries;
      }
    }
    const Look derived = deeper ? Look::Deeper : entries ? Look::MapEntries : Look::MapKind;
    if (!(map_kind || entries || deeper) || derived != own.look) return false;
  }
  for (const OwnPlan& plan : kOwnPlans) {
    for (const nested::Step& s : plan.steps) {
      if (s.look == nested::Look::None) continue;
      bool listed = false;
      for (const auto& own : prevalidate_plan::kOwnLooks) listed |= own.member == s.member;
      if (!listed) return false;
    }
  }
  return true;
}
static_assert(own_looks_match_the_plans(), "kOwnLooks names each member the own plans look at, as they look at it");

Status plan_own(std::string_view op, const Value& r) {
  for (const auto& plan : kOwnPlans) {
    if (plan.operation == op) return nested::run(plan.steps, r);
  }
  return {};
}

using prevalidate_plan::Keep;
using prevalidate_plan::keep_of;

using common::json::JStatus;
using common::json::TextReader;
using TreeResult = common::Result<Value, common::json::Error>;

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Reads one value without keeping it, through the same reader calls as read_value, so that
// it fails exactly where read_value fails.
JStatus check_value(TextReader& r) {
  const int c = r.peek_ws();
  if (c == 'n') {
    auto null = r.take_null();
    if (!null) return common::Err{std::move(null).error()};
    return {};
  }
  if (c == 't' || c == 'f') {
    auto b = r.read_bool();
    if (!b) return common::Err{std::move(b).error()};
    return {};
  }
  if (c == '"') {
    auto s = r.read_string();
    if (!s) return common::Err{std::move(s).error()};
    return {};
  }
  if (c == '-' || is_digit(c)) {
    auto n = r.read_number("any valid JSON value");
    if (!n) return common::Err{std::move(n).error()};
    return {};
  }
  if (c == '[') {
    return r.read_seq("any valid JSON value", [](TextReader::SeqAccess& seq) -> JStatus {
      for (;;) {
        auto more = seq.has_next();
        if (!more) return common::Err{std::move(more).error()};
        if (!*more) return {};
        if (auto st = check_value(seq.reader()); !st) return st;
      }
    });
  }
  if (c == '{') {
    return r.read_map("any valid JSON value", [](TextReader::MapAccess& map) -> JStatus {
      for (;;) {
        auto key = map.next_key_view();
        if (!key) return common::Err{std::move(key).error()};
        if (!*key) return {};
        if (auto st = map.begin_value(); !st) return st;
        if (auto st = check_value(map.reader()); !st) return st;
      }
    });
  }
  // Not a value: read_value gives the failure.
  auto v = r.read_value();
  if (!v) return common::Err{std::move(v).error()};
  return {};
}

// A stand-in for a value of which only the kind is looked at. An object and a null pass
// every such check alike, and every scalar fails them alike.
TreeResult stand_in(TextReader& r) {
  const int c = r.peek_ws();
  if (auto st = check_value(r); !st) return common::Err{std::move(st).error()};
  if (c == '{' || c == 'n') return Value(nullptr);
  if (c == '[') return Value::array();
  return Value(false);
}

// A map whose entries' kinds are looked at: the entries that fail the struct check, under
// their names (the first in byte order decides), in place of the whole map.
TreeResult failing_entries(TextReader& r) {
  if (r.peek_ws() != '{') return stand_in(r);
  Value failing = Value::object();
  auto st = r.read_map("any valid JSON value", [&](TextReader::MapAccess& map) -> JStatus {
    for (;;) {
      auto key = map.next_key();
      if (!key) return common::Err{std::move(key).error()};
      if (!*key) return {};
      if (auto begun = map.begin_value(); !begun) return begun;
      auto entry = stand_in(map.reader());
      if (!entry) return common::Err{std::move(entry).error()};
      // A name given twice counts with its last value, as in the whole tree.
      if (entry->is_null()) {
        failing.erase(**key);
      } else {
        failing[std::move(**key)] = std::move(*entry);
      }
    }
  });
  if (!st) return common::Err{std::move(st).error()};
  if (failing.empty()) return Value(nullptr);
  return failing;
}

}  // namespace

Status prevalidate(std::string_view operation, const Value& request) {
  // An empty object passes every check (each looks at a member); read_checked_tree leaves
  // most requests so.
  if (!request.is_object() || request.empty()) return {};
  QV_CHECK(plan_own(operation, request));
  return plan_common(request);
}

namespace {

// plainly_passes's scan. Each step either moves past what it expects or fails.
class GlanceScan {
 public:
  explicit GlanceScan(std::string_view text) : t_(text) {}

  bool passes() {
    if (!take('{')) return false;
    if (!take('}')) {
      for (;;) {
        auto name = plain_string();
        if (!name || !take(':') || !member_passes(*name)) return false;
        if (take('}')) break;
        if (!take(',')) return false;
      }
    }
    return peek() < 0;
  }

 private:
  // How deep the scan follows nesting: far below the reader's own limit.
  static constexpr int kMaxDepth = 32;

  int peek() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\n' || t_[i_] == '\t' || t_[i_] == '\r')) ++i_;
    return i_ < t_.size() ? static_cast<unsigned char>(t_[i_]) : -1;
  }
  bool take(char c) {
    if (peek() != c) return false;
    ++i_;
    return true;
  }
  bool word(std::string_view w) {
    if (t_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }

  // A string with nothing escaped, read as it stands.
  std::optional<std::string_view> plain_string() {
    peek();
    return common::json::detail::plain_string_at(t_, i_);
  }

  // An integer of at most 18 digits, in JSON's form (no leading zeros).
  bool small_integer() {
    if (t_[i_] == '-') ++i_;
    const std::size_t first = i_;
    while (i_ < t_.size() && is_digit(t_[i_]) && i_ - first < 19) ++i_;
    const std::size_t digits = i_ - first;
    if (digits == 0 || digits > 18 || (digits > 1 && t_[first] == '0')) return false;
    return i_ == t_.size() || (!is_digit(t_[i_]) && t_[i_] != '.' && t_[i_] != 'e' && t_[i_] != 'E');
  }

  bool value(int depth) {
    switch (peek()) {
      case '"': return plain_string().has_value();
      case 't': return word("true");
      case 'f': return word("false");
      case 'n': return word("null");
      case '[': {
        if (depth >= kMaxDepth) return false;
        ++i_;
        if (take(']')) return true;
        for (;;) {
          if (!value(depth + 1)) return false;
          if (take(']')) return true;
          if (!take(',')) return false;
        }
      }
      case '{': return object(depth, false);
      default: return peek() == '-' || is_digit(peek()) ? small_integer() : false;
    }
  }

  // An object; with `of_structs`, every entry's value must be an object too.
  bool object(int depth, bool of_structs) {
    if (depth >= kMaxDepth || !take('{')) return false;
    if (take('}')) return true;
    for (;;) {
      if (!plain_string() || !take(':')) return false;
      if (of_structs && peek() != '{') return false;
      if (!value(depth + 1)) return false;
      if (take('}')) return true;
      if (!take(',')) return false;
    }
  }

  // A top-level member, judged as read_checked_tree judges it: true only when it leaves
  // nothing of it in the tree.
  bool member_passes(std::string_view name) {
    auto keep = keep_of(name);
    if (!keep) return value(1);
    switch (*keep) {
      case Keep::String: return peek() == '"' && plain_string();
      case Keep::Bool: return peek() == 't' ? word("true") : peek() == 'f' && word("false");
      case Keep::MapOfStructs: return peek() == '{' && object(1, true);
      case Keep::Kind: return peek() == '{' && object(1, false);
      case Keep::Whole: return peek() == 'n' && word("null");
    }
    return false;
  }

  std::string_view t_;
  std::size_t i_ = 0;
};

}  // namespace

bool plainly_passes(std::string_view body) { return GlanceScan(body).passes(); }

TreeResult read_checked_tree(std::string_view body) {
  // Most bodies are plain and pass: told so by a scan of their bytes, without the reader.
  if (plainly_passes(body)) return Value::object();
  TextReader r(body);
  // The checks look into objects only; any other body is read as it is.
  if (r.peek_ws() != '{') return common::json::parse(body);
  Value root = Value::object();
  auto st = r.read_map("any valid JSON value", [&](TextReader::MapAccess& map) -> JStatus {
    for (;;) {
      auto key = map.next_key_view();
      if (!key) return common::Err{std::move(key).error()};
      if (!*key) return {};
      if (auto begun = map.begin_value(); !begun) return begun;
      TextReader& v = map.reader();
      auto keep = keep_of(**key);
      if (!keep) {
        // No check looks at it: read through, not kept.
        if (auto checked = check_value(v); !checked) return checked;
        continue;
      }
      // A member that passes every check it meets counts as absent (the last one given
      // under a name decides, as in the whole tree).
      const int c = v.peek_ws();
      if ((*keep == Keep::String && c == '"') || (*keep == Keep::Bool && (c == 't' || c == 'f'))) {
        if (auto checked = check_value(v); !checked) return checked;
        root.erase(std::string(**key));
        continue;
      }
      TreeResult member = *keep == Keep::MapOfStructs ? failing_entries(v)
                          : *keep == Keep::Kind       ? stand_in(v)
                                                      : v.read_value();
      if (!member) return common::Err{std::move(member).error()};
      if (member->is_null()) {
        root.erase(std::string(**key));
      } else {
        root[std::string(**key)] = std::move(*member);
      }
    }
  });
  if (!st) return common::Err{std::move(st).error()};
  if (auto end = r.end(); !end) return common::Err{std::move(end).error()};
  return root;
}

}  // namespace tessaloy::server
