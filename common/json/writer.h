// JSON writers in serde_json's form: compact output has no whitespace, strings carry raw
// UTF-8 with control characters escaped (\n \t \r \b \f short, others \u00XX), `"` and `\`
// escaped; floats in shortest round-trip form with ".0" on whole values and exponent form
// "1e16" / "1.5e-7" outside [1e-5, 1e16); non-finite floats as null. The pretty writer
// indents by two spaces and writes ": " after names, as serde_json's pretty printer does.
//
// All functions are pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "common/json/value.h"

namespace common::json {

// Appends `s` as a quoted, escaped JSON string.
void write_string(std::string& out, std::string_view s);
// Appends the float the way serde_json writes an f64.
void write_f64(std::string& out, double d);
void write_i64(std::string& out, int64_t v);
void write_u64(std::string& out, uint64_t v);

// Appends the compact form of `v`.
void write(std::string& out, const Value& v);
void write(std::string& out, const OrderedValue& v);

std::string to_string(const Value& v);
std::string to_string(const OrderedValue& v);
std::string to_string_pretty(const Value& v);
std::string to_string_pretty(const OrderedValue& v);

}  // namespace common::json
