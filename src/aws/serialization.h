// Plain JSON items and typed attribute values. Items, keys, start keys and expression values
// cross the user-interface and assistant boundaries as plain JSON (attribute name to JSON
// value); the cloud client and the engine both work on typed values. The one value rule:
//   JSON -> typed: string S, number N (its JSON text), boolean BOOL, null NULL, array L,
//                  object M.
//   typed -> JSON: S text, N an integer when the text is one that fits 64 bits, a float
//                  when a double has exactly its value, else the number kept as its digits
//                  (common/json/exact_number.h); B and BS members as Base64 text; SS, NS,
//                  BS as arrays; L, M, BOOL, NULL as their JSON counterparts.
// Sets come back as lists and B as S text when written back; numbers keep every digit both
// ways. Keys that page a read (LastEvaluatedKey) therefore never go through
// this conversion: they stay typed between pages.
// Pure functions; safe from any thread.
#pragma once

#include <string>

#include "common/json/value.h"
#include "common/result.h"
#include "engine/types/attribute_value.h"

namespace quorvane::aws::serialization {

using common::json::Value;
using tessaloy::types::AttributeValue;
using tessaloy::types::Item;

inline constexpr std::string_view kItemNotObject =
    "Item must be a JSON object. Please provide a valid JSON object with attribute names and values.";

AttributeValue plain_to_attribute_value(const Value& value);
Value attribute_value_to_plain(const AttributeValue& value);

// A plain JSON object to a typed item; anything else fails with kItemNotObject.
common::Result<Item, std::string> json_to_item(const Value& value);
// A typed item to a plain JSON object, members in ascending name order.
Value item_to_json(const Item& item);

// ---- Keeping stored types -----------------------------------------------------------------
// The plain form loses set kinds and B. Where the stored value is known, a plain value is
// turned back into the stored value's kind when it still fits it:
//   the plain value is the stored value's plain form (numbers by value, sets in any order,
//   object members in any order) -> the stored value itself, bytes and kind;
//   SS: a non-empty array of distinct strings; NS: of distinct numbers (by value);
//   BS: of distinct canonical Base64 texts; B: a canonical Base64 text;
//   M and L: an object or array whose members or elements are kept the same way against the
//   stored members by name and elements by position.
// Anything else (a duplicate, a number among strings, an empty array, another shape) takes
// the plain rule above.

// Whether `plain` is the plain form of `stored`.
bool same_as_plain(const AttributeValue& stored, const Value& plain);
// Whether the plain object `plain` is the plain form of the whole item `stored`.
bool same_item_as_plain(const Item& stored, const Value& plain);
// `plain` as a typed value, kept in the kind of `stored` where it fits (plain rule without).
AttributeValue typed_like(const Value& plain, const AttributeValue* stored);
// A plain JSON object as an item whose members are kept like `stored`'s members of the same
// name; anything else fails with kItemNotObject.
common::Result<Item, std::string> json_to_item_like(const Value& value, const Item& stored);
// Whether `plain` holds anything whose stored kind the plain form can hide: an array (a set)
// or a string that is canonical Base64 (a B), at any depth.
bool may_hide_types(const Value& plain);

}  // namespace quorvane::aws::serialization
