// Whole JSON texts read and written by the value type's own text code, for the places that
// want no error text and no record: a peer's reply body, a small state file, a value handed
// to the page. Unlike the record reader (record.h) these read any nesting depth and keep the
// value type's own number forms ("-0" an integer); unlike the record writer (writer.h) they
// write numbers as the value type does.
//
//   auto doc = parse_document(body);        // nullopt: not one JSON text
//   if (doc && doc->is_object()) ...
//
// All functions are pure and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json/value.h"

namespace common::json {

// The value of a text that is exactly one JSON value (white space around it allowed), or
// nullopt. Strings must be valid UTF-8.
std::optional<Value> parse_document(std::string_view text);
// Whether `text` is such a text, read without building its value.
bool is_document(std::string_view text);

// The compact text of `v`. Throws when a string in it is not valid UTF-8.
std::string dump(const Value& v);
// The same, or nullopt when a string in it is not valid UTF-8.
std::optional<std::string> dump_if_utf8(const Value& v);
// The compact text of `v` with every invalid UTF-8 sequence written as U+FFFD; with
// `ascii_only`, every character beyond ASCII is written as a \u escape.
std::string dump_replacing_invalid(const Value& v, bool ascii_only = false);

}  // namespace common::json
