/*
 * Shapes raw table descriptions and item lists into what the tools return. An item page passes
 * through cap_items_sized, which splits it into kept and dropped items, and items_page then
 * decides whether the data source's own paging key may still be handed on. When it may not,
 * position_key_names and key_of supply the parts for a key built from the last kept item.
 * Description readers skip malformed entries, so odd input gives a shorter result and not an
 * error.
 */
#include "src/mcp/data.h"

#include <algorithm>
#include <utility>

#include "common/json/writer.h"

namespace quorvane::mcp::data {

namespace {

// The key types as the tools show them; a type the client does not know keeps its text.
std::string key_type_word(const std::string& wire) {
  if (wire == "HASH") return "Hash";
  if (wire == "RANGE") return "Range";
  return wire;
}

// A member's text, or "" when it is absent or not a text (the client always sends names).
std::string text_member(const Value& object, const char* name) {
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The pointer refers into `object` and is good only while that value lives unchanged. An absent
// member and one that is not an array both give null, so callers treat them alike as an empty
// list.
const Value* list_member(const Value& object, const char* name) {
  auto it = object.find(name);
  return it != object.end() && it->is_array() ? &*it : nullptr;
}

Value key_schema(const Value& owner) {
  Value out = Value::array();
  if (const Value* list = list_member(owner, "KeySchema")) {
    for (const Value& e : *list) {
      if (!e.is_object()) continue;
      out.push_back(Value{{"attribute", text_member(e, "AttributeName")},
                          {"type", key_type_word(text_member(e, "KeyType"))}});
    }
  }
  return out;
}

Value indexes(const Value& table, const char* member) {
  Value out = Value::array();
  if (const Value* list = list_member(table, member)) {
    for (const Value& index : *list) {
      if (!index.is_object()) continue;
      auto name = index.find("IndexName");
      // An index without a text name gets null here, whereas text_member would have turned it into
      // "".
      out.push_back(Value{{"name", name != index.end() && name->is_string() ? *name : Value()},
                          {"keySchema", key_schema(index)}});
    }
  }
  return out;
}

}  // namespace

Schema any_object_schema() {
  Schema s = Schema::object();
  s["type"] = "object";
  s["additionalProperties"] = true;
  return s;
}

Schema any_object_array_schema() {
  Schema s = Schema::object();
  s["type"] = "array";
  s["items"] = any_object_schema();
  return s;
}

// The cut falls at the first item that does not fit, and nothing after it is tried, so the kept
// items are an unbroken prefix. With a byte cap of 10 and sizes 6, 4, 5 and 1, the totals run 6,
// 10, 15: two items are kept, and the last is dropped although it is small.
CappedItems cap_items_sized(std::vector<Value> items, std::uint64_t max_items, std::uint64_t max_bytes) {
  CappedItems out;
  std::uint64_t total = 0;
  std::string text;
  std::size_t i = 0;
  for (; i < items.size(); ++i) {
    Value& item = items[i];
    // Testing the count before serializing avoids measuring an item that cannot be kept, and makes
    // a cap of 0 keep nothing, not even the first item.
    if (out.items.size() == max_items) break;
    text.clear();
    common::json::write(text, item);
    total += text.size();
    if (!out.items.empty() && total > max_bytes) break;
    out.items.push_back(std::move(item));
  }
  // Here `i` is the first item not kept. Both breaks come before the move into `out.items`, so
  // that item is still whole and can be moved to `dropped`.
  out.truncated = i < items.size();
  for (; i < items.size(); ++i) out.dropped.push_back(std::move(items[i]));
  return out;
}

Caps caps_for(const config::McpServerConfig& config, std::optional<std::uint64_t> call_max_items) {
  Caps caps;
  // Only an absent cap falls through to the next choice; an explicit 0 is used as given.
  caps.max_items = call_max_items.value_or(config.max_items.value_or(config::kDefaultMaxItems));
  caps.max_bytes = config.max_bytes.value_or(config::kDefaultMaxBytes);
  return caps;
}

std::vector<std::string> position_key_names(const Value& describe_output, const std::optional<std::string>& index) {
  std::vector<std::string> names;
  auto add = [&names](const Value& owner) {
    if (const Value* list = list_member(owner, "KeySchema")) {
      for (const Value& e : *list) {
        if (!e.is_object()) continue;
        std::string name = text_member(e, "AttributeName");
        // Table and index keys often overlap, so repeats are left out: table keys pk and sk with
        // index keys status and pk give pk, sk, status.
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
      }
    }
  };
  if (!describe_output.is_object()) return names;
  auto table = describe_output.find("Table");
  if (table == describe_output.end() || !table->is_object()) return names;
  add(*table);
  if (index) {
    // The caller passes only a name, not the kind of index, so both lists are searched.
    for (const char* member : {"GlobalSecondaryIndexes", "LocalSecondaryIndexes"}) {
      if (const Value* list = list_member(*table, member)) {
        for (const Value& e : *list) {
          if (e.is_object() && text_member(e, "IndexName") == *index) add(e);
        }
      }
    }
  }
  return names;
}

Value key_of(const Value& item, const std::vector<std::string>& key_names) {
  Value key = Value::object();
  if (!item.is_object()) return key;
  for (const std::string& name : key_names) {
    auto it = item.find(name);
    // An attribute the item lacks is skipped, not set to null, so the key can have fewer members
    // than `key_names`.
    if (it != item.end()) key[name] = *it;
  }
  return key;
}

ItemsOut items_page(SourceTag tag, std::vector<Value> items, std::optional<Value> last_evaluated_key,
                    const Caps& caps) {
  CappedItems capped = cap_items_sized(std::move(items), caps.max_items, caps.max_bytes);
  ItemsOut out;
  out.tag = std::move(tag);
  // The count has to be taken before the next line moves the items away.
  out.count = capped.items.size();
  out.items = std::move(capped.items);
  if (capped.truncated) {
    // The source's key marks the end of everything it read, beyond the dropped items. Passing it
    // on would make the next page skip them, so it is left out.
    out.truncated = true;
  } else {
    out.truncated = last_evaluated_key.has_value();
    out.last_evaluated_key = std::move(last_evaluated_key);
  }
  return out;
}

Value table_output_to_json(const Value& describe_output) {
  if (!describe_output.is_object()) return Value::object();
  auto table = describe_output.find("Table");
  if (table == describe_output.end() || !table->is_object()) return Value::object();
  Value attributes = Value::array();
  if (const Value* list = list_member(*table, "AttributeDefinitions")) {
    for (const Value& e : *list) {
      if (!e.is_object()) continue;
      attributes.push_back(
          Value{{"attribute", text_member(e, "AttributeName")}, {"type", text_member(e, "AttributeType")}});
    }
  }
  auto name = table->find("TableName");
  Value out = Value::object();
  out["tableName"] = name != table->end() && name->is_string() ? *name : Value();
  out["keySchema"] = key_schema(*table);
  out["attributeDefinitions"] = std::move(attributes);
  out["globalSecondaryIndexes"] = indexes(*table, "GlobalSecondaryIndexes");
  out["localSecondaryIndexes"] = indexes(*table, "LocalSecondaryIndexes");
  return out;
}

}  // namespace quorvane::mcp::data
