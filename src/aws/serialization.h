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

}  // namespace quorvane::aws::serialization
