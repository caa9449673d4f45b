#include "engine/server/prevalidate.h"

#include <optional>
#include <string>
#include <utility>

#include "common/json/plain_run.h"
#include "common/json/record.h"
#include "common/json/text_reader.h"
#include "common/text/ascii.h"
#include "engine/server/prevalidate_plan.h"
#include "engine/server/wire_texts.h"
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


std::string_view struct_class_of(std::string_view member) {
  if (member == "ProvisionedThroughput") return kClassProvisionedThroughput;
  if (member == "Projection") return kClassProjection;
  if (member == "DeleteRequest") return kClassDeleteRequest;
  if (member == "PutRequest") return kClassPutRequest;
  if (member == "Create") return kClassCreateGsiAction;
  if (member == "Update") return kClassUpdateGsiAction;
  if (member == "Delete") return kClassDeleteGsiAction;
  return {};
}

// The class of a map's entries that are objects: as the item requests declare the member,
// or BatchGetItem's tables.
std::string_view map_value_class_of(std::string_view member) {
  if (const auto* m = prevalidate_plan::kItemMembers.find(member); m && m->struct_entries) return m->entry_class;
  if (member == "RequestItems") return kClassKeysAndAttributes;
  return {};
}

std::string_view list_element_class_of(std::string_view member) {
  if (member == "Tags") return kClassTag;
  if (member == "KeySchema") return kClassKeySchemaElement;
  if (member == "AttributeDefinitions") return kClassAttributeDefinition;
  if (member == "LocalSecondaryIndexes") return kClassLocalSecondaryIndex;
  if (member == "GlobalSecondaryIndexes") return kClassGlobalSecondaryIndex;
  if (member == "GlobalSecondaryIndexUpdates") return kClassGlobalSecondaryIndexUpdate;
  return {};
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

}  // namespace

Status check_field_is_map(const Value& obj, std::string_view member, std::string_view value_class) {
  const Value* v = member_of(obj, member);
  if (!v || v->is_object()) return {};
  if (v->is_array()) return fail(fill(kMapArrayTemplate, value_class));
  return fail(kUnexpectedFieldType);
}

Status check_field_is_struct(const Value& obj, std::string_view member) {
  const Value* v = member_of(obj, member);
  if (!v || v->is_object()) return {};
  if (v->is_array()) return fail(fill(kCollectionClassTemplate, struct_class_of(member)));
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

Status check_field_is_integer_typed(const Value& obj, std::string_view member,
                                    std::string_view type_word) {
  const Value* v = member_of(obj, member);
  if (!v || v->is_number()) return {};
  if (v->is_boolean()) return fail(fill(v->get<bool>() ? kTrueTemplate : kFalseTemplate, type_word));
  if (v->is_string()) return fail(fill(kStringValueTemplate, type_word));
  if (v->is_array()) return fail(fill(kJavaLangTemplate, type_word));
  return fail(kStartOfStructure);
}

Status check_map_values_are_structs(const Value& obj, std::string_view member) {
  const Value* v = member_of(obj, member);
  if (!v || !v->is_object()) return {};
  std::string_view cls = map_value_class_of(member);
  for (const auto& entry : v->items()) QV_CHECK(check_struct_element(entry.value(), cls));
  return {};
}

Status check_list_elements_are_structs(const Value& obj, std::string_view member) {
  const Value* v = member_of(obj, member);
  if (!v || !v->is_array()) return {};
  std::string_view cls = list_element_class_of(member);
  for (const auto& element : *v) QV_CHECK(check_struct_element(element, cls));
  return {};
}

Status check_nested_list_structs(const Value& obj, std::string_view member) {
  const Value* v = member_of(obj, member);
  if (!v || !v->is_array()) return {};
  for (const auto& element : *v) {
    if (!element.is_object()) continue;
    for (std::string_view name : {"KeyType", "AttributeName", "AttributeType", "IndexName"})
      QV_CHECK(check_field_is_string(element, name));
  }
  return {};
}

Status check_nested_projection_fields(const Value& obj) {
  const Value* p = member_of(obj, "Projection");
  if (!p || !p->is_object()) return {};
  return check_field_is_string(*p, "ProjectionType");
}

Status check_nested_pt_fields(const Value& obj) {
  const Value* pt = member_of(obj, "ProvisionedThroughput");
  if (!pt || !pt->is_object()) return {};
  QV_CHECK(check_field_is_integer_typed(*pt, "WriteCapacityUnits", kTypeLong));
  return check_field_is_integer_typed(*pt, "ReadCapacityUnits", kTypeLong);
}

Status check_nested_list_strings(const Value& projection) {
  const Value* v = member_of(projection, "NonKeyAttributes");
  if (!v || !v->is_array()) return {};
  for (const auto& element : *v) {
    // Unlike the plain string check, a decimal number is not told apart here.
    if (element.is_number()) return fail(fill(kNumberTemplate, kTypeString));
    if (element.is_boolean())
      return fail(fill(element.get<bool>() ? kTrueTemplate : kFalseTemplate, kTypeString));
  }
  return {};
}

Status check_filter_inner_fields(const Value& obj, std::string_view member) {
  const Value* v = member_of(obj, member);
  if (!v || !v->is_object()) return {};
  for (const auto& entry : v->items()) {
    const Value& condition = entry.value();
    if (!condition.is_object()) continue;
    QV_CHECK(check_field_is_string(condition, "ComparisonOperator"));
    QV_CHECK(check_field_is_list(condition, "AttributeValueList"));
    const Value* list = member_of(condition, "AttributeValueList");
    if (list && list->is_array()) {
      for (const auto& element : *list) QV_CHECK(check_struct_element(element, kClassAttributeValue));
    }
  }
  return {};
}

Status check_filter_attribute_value_lists(const Value& obj, std::string_view member) {
  const Value* v = member_of(obj, member);
  if (!v || !v->is_object()) return {};
  for (const auto& entry : v->items()) {
    if (!entry.value().is_object()) continue;
    QV_CHECK(check_field_is_list(entry.value(), "AttributeValueList"));
  }
  return {};
}

namespace {

Status plan_scan(const Value& r) {
  QV_CHECK(check_field_is_map(r, "ScanFilter", kClassCondition));
  QV_CHECK(check_map_values_are_structs(r, "ScanFilter"));
  QV_CHECK(check_filter_inner_fields(r, "ScanFilter"));
  QV_CHECK(check_filter_attribute_value_lists(r, "ScanFilter"));
  return check_field_is_map(r, "ExclusiveStartKey", kClassAttributeValue);
}

Status plan_query(const Value& r) {
  QV_CHECK(check_field_is_map(r, "KeyConditions", kClassCondition));
  QV_CHECK(check_field_is_map(r, "QueryFilter", kClassCondition));
  QV_CHECK(check_map_values_are_structs(r, "QueryFilter"));
  QV_CHECK(check_map_values_are_structs(r, "KeyConditions"));
  QV_CHECK(check_filter_inner_fields(r, "QueryFilter"));
  QV_CHECK(check_filter_inner_fields(r, "KeyConditions"));
  QV_CHECK(check_filter_attribute_value_lists(r, "QueryFilter"));
  return check_field_is_map(r, "ExclusiveStartKey", kClassAttributeValue);
}

Status plan_item_write(const Value& r) {
  QV_CHECK(check_field_is_map(r, "AttributeUpdates", kClassAttributeValueUpdate));
  return check_map_values_are_structs(r, "AttributeUpdates");
}

Status check_projection_non_key_attributes(const Value& index) {
  const Value* p = member_of(index, "Projection");
  if (!p || !p->is_object()) return {};
  QV_CHECK(check_field_is_list(*p, "NonKeyAttributes"));
  return check_nested_list_strings(*p);
}

// One element of CreateTable's index lists; a global index has a capacity of its own.
Status check_index(const Value& index, bool global) {
  QV_CHECK(check_field_is_struct(index, "Projection"));
  if (global) QV_CHECK(check_field_is_struct(index, "ProvisionedThroughput"));
  QV_CHECK(check_field_is_list(index, "KeySchema"));
  QV_CHECK(check_list_elements_are_structs(index, "KeySchema"));
  QV_CHECK(check_field_is_string(index, "IndexName"));
  QV_CHECK(check_nested_list_structs(index, "KeySchema"));
  QV_CHECK(check_nested_projection_fields(index));
  if (global) QV_CHECK(check_nested_pt_fields(index));
  return check_projection_non_key_attributes(index);
}

Status check_indexes(const Value& r, std::string_view list, bool global) {
  const Value* indexes = member_of(r, list);
  if (!indexes || !indexes->is_array()) return {};
  for (const auto& index : *indexes) {
    if (index.is_object()) QV_CHECK(check_index(index, global));
  }
  return {};
}

Status plan_create_table(const Value& r) {
  for (std::string_view m : {"AttributeDefinitions", "KeySchema", "LocalSecondaryIndexes",
                             "GlobalSecondaryIndexes"})
    QV_CHECK(check_field_is_list(r, m));
  for (std::string_view m : {"AttributeDefinitions", "KeySchema", "LocalSecondaryIndexes",
                             "GlobalSecondaryIndexes"})
    QV_CHECK(check_list_elements_are_structs(r, m));
  QV_CHECK(check_field_is_struct(r, "ProvisionedThroughput"));
  QV_CHECK(check_nested_pt_fields(r));
  QV_CHECK(check_nested_list_structs(r, "KeySchema"));
  QV_CHECK(check_nested_list_structs(r, "AttributeDefinitions"));
  QV_CHECK(check_indexes(r, "LocalSecondaryIndexes", false));
  return check_indexes(r, "GlobalSecondaryIndexes", true);
}

Status plan_update_table(const Value& r) {
  QV_CHECK(check_field_is_list(r, "GlobalSecondaryIndexUpdates"));
  QV_CHECK(check_list_elements_are_structs(r, "GlobalSecondaryIndexUpdates"));
  QV_CHECK(check_field_is_struct(r, "ProvisionedThroughput"));
  QV_CHECK(check_nested_pt_fields(r));
  const Value* updates = member_of(r, "GlobalSecondaryIndexUpdates");
  if (!updates || !updates->is_array()) return {};
  for (const auto& update : *updates) {
    if (!update.is_object()) continue;
    QV_CHECK(check_field_is_struct(update, "Create"));
    QV_CHECK(check_field_is_struct(update, "Update"));
    QV_CHECK(check_field_is_struct(update, "Delete"));
    if (const Value* create = member_of(update, "Create"); create && create->is_object()) {
      QV_CHECK(check_field_is_struct(*create, "Projection"));
      QV_CHECK(check_field_is_struct(*create, "ProvisionedThroughput"));
      QV_CHECK(check_field_is_list(*create, "KeySchema"));
      QV_CHECK(check_list_elements_are_structs(*create, "KeySchema"));
      QV_CHECK(check_nested_list_structs(*create, "KeySchema"));
      QV_CHECK(check_nested_projection_fields(*create));
      QV_CHECK(check_nested_pt_fields(*create));
    }
    if (const Value* upd = member_of(update, "Update"); upd && upd->is_object()) {
      QV_CHECK(check_field_is_struct(*upd, "ProvisionedThroughput"));
      QV_CHECK(check_nested_pt_fields(*upd));
    }
  }
  return {};
}

Status plan_tag_resource(const Value& r) {
  QV_CHECK(check_field_is_list(r, "Tags"));
  return check_list_elements_are_structs(r, "Tags");
}

Status plan_batch_get_item(const Value& r) {
  QV_CHECK(check_field_is_map(r, "RequestItems", kClassKeysAndAttributes));
  QV_CHECK(check_map_values_are_structs(r, "RequestItems"));
  const Value* items = member_of(r, "RequestItems");
  if (!items || !items->is_object()) return {};
  for (const auto& entry : items->items()) {
    const Value& table = entry.value();
    if (!table.is_object()) continue;
    QV_CHECK(check_field_is_map(table, "ExpressionAttributeNames", kClassString));
    const Value* keys = member_of(table, "Keys");
    if (!keys || !keys->is_array()) continue;
    for (const auto& key : *keys) {
      if (key.is_null()) continue;
      if (!key.is_object()) return fail(kClassCast);
      for (const auto& attr : key.items()) {
        if (!attr.value().is_null() && !attr.value().is_object()) return fail(kUnexpectedValueType);
      }
    }
  }
  return {};
}

Status plan_batch_write_item(const Value& r) {
  QV_CHECK(check_field_is_map(r, "RequestItems", kClassWriteRequestList));
  const Value* items = member_of(r, "RequestItems");
  if (!items || !items->is_object()) return {};
  for (const auto& entry : items->items()) {
    const Value& writes = entry.value();
    if (writes.is_null()) continue;
    if (!writes.is_array()) return fail(kClassCast);
    for (const auto& w : writes) QV_CHECK(check_struct_element(w, kClassWriteRequest));
    for (const auto& w : writes) {
      if (!w.is_object()) continue;
      QV_CHECK(check_field_is_struct(w, "DeleteRequest"));
      QV_CHECK(check_field_is_struct(w, "PutRequest"));
      if (const Value* del = member_of(w, "DeleteRequest"); del && del->is_object()) {
        QV_CHECK(check_field_is_map(*del, "Key", kClassAttributeValue));
        QV_CHECK(check_map_values_are_structs(*del, "Key"));
      }
      if (const Value* put = member_of(w, "PutRequest"); put && put->is_object()) {
        QV_CHECK(check_field_is_map(*put, "Item", kClassAttributeValue));
        QV_CHECK(check_map_values_are_structs(*put, "Item"));
      }
    }
  }
  return {};
}

// The checks every request meets, whatever its operation (prevalidate_plan.h).
Status run_common_step(const prevalidate_plan::Step& step, const Value& r) {
  using prevalidate_plan::Check;
  switch (step.check) {
    case Check::MapKind: return check_field_is_map(r, step.member, step.entry_class);
    case Check::MapEntries: return check_map_values_are_structs(r, step.member);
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
using Plan = Status (*)(const Value&);
constexpr std::pair<std::string_view, Plan> kOwnPlans[] = {
    {"Scan", &plan_scan},
    {"Query", &plan_query},
    {"PutItem", &plan_item_write},
    {"UpdateItem", &plan_item_write},
    {"DeleteItem", &plan_item_write},
    {"CreateTable", &plan_create_table},
    {"UpdateTable", &plan_update_table},
    {"TagResource", &plan_tag_resource},
    {"BatchGetItem", &plan_batch_get_item},
    {"BatchWriteItem", &plan_batch_write_item},
};

Status plan_own(std::string_view op, const Value& r) {
  for (const auto& [name, plan] : kOwnPlans) {
    if (name == op) return plan(r);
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
