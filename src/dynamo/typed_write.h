// What the item writes of DynamoService share between the cloud and the local path once the
// plain JSON is typed: the typed request, the failure that tells a failed condition apart,
// the table's key, the condition that guards a write against a changed item, and the type
// hints an update expression gives its values.
//
// Pure functions over caller-owned values; safe from any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json/value.h"
#include "common/result.h"
#include "engine/types/attribute_value.h"

namespace quorvane::dynamo {

using common::json::Value;
using tessaloy::types::AttributeValue;
using tessaloy::types::Item;
using NameMap = std::map<std::string, std::string>;

enum class WriteKind { Put, Update, Delete };

// One single-item write, typed. `item` is the whole item for a put and the key otherwise.
struct TypedWrite {
  std::string table;
  Item item;
  std::optional<std::string> update_expression;
  std::optional<std::string> condition_expression;
  std::optional<Item> expression_attribute_values;
  std::optional<NameMap> expression_attribute_names;
  std::optional<std::string> return_values;  // as the caller gave it; each path maps it
};

// A failed write: its text (the cloud's not yet in guidance form) and whether the data
// source refused it because its condition did not hold.
struct WriteFailure {
  std::string text;
  bool condition_failed = false;
};

// The table's key attributes, partition key first, each with its declared type (S, N, B).
struct KeySchema {
  std::vector<std::pair<std::string, std::string>> attributes;
};

// From a DescribeTable answer ({"Table": {KeySchema, AttributeDefinitions}}); nothing when
// it does not name a partition key.
std::optional<KeySchema> key_schema_of(const Value& description);

// Hints for the key attributes that only their declared type gives: a B key written as
// Base64 text is typed B (an empty B stands for "declared B").
Item key_type_hints(const KeySchema& schema);

// The typed key of a plain item: every key attribute present and typed S, N or B after
// its hint; nothing otherwise.
std::optional<Item> key_of(const Value& plain_item, const KeySchema& schema);

// The stored item's hints with the key's declared types under it.
Item hints_for(const std::optional<Item>& stored, const KeySchema& schema);

// Whether the stored item (nothing when there is none) is the item a write was loaded from.
// `original` {} stands for "no item"; any other value that is not an object never matches.
bool is_original(const std::optional<Item>& stored, const Value& original);

// A condition that holds only while the item is still `stored`: for an absent item
// attribute_not_exists of the partition key; otherwise the partition key exists and every
// other top-level attribute equals its stored value (maps and lists compared member by
// member with their sizes, which every DynamoDB-compatible endpoint evaluates). It is joined
// to the caller's condition with AND, its placeholders chosen so that they cannot clash
// with the caller's. Items too large for one expression are guarded on the attributes that
// fit (the stored item was compared in full just before).
void add_unchanged_condition(TypedWrite& write, const std::optional<Item>& stored, const KeySchema& schema);

// For `SET path = :v` actions whose path reaches a value of the stored item, that value
// as the hint of :v (a placeholder used with two different values gets none). An
// expression that does not parse gives no hints.
Item update_value_hints(const std::string& update_expression, const std::optional<Value>& names,
                        const Item& stored);

// Whether a value that a `SET path = :v` action assigns may hide a stored type, so that
// reading the stored item can matter.
bool update_may_hide_types(const std::string& update_expression, const std::optional<Value>& values);

}  // namespace quorvane::dynamo
