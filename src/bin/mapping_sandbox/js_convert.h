// Conversions between the project's JSON values and SpiderMonkey values, inside the mapping
// sandbox. Both bound their nesting below the JSON reader's 128 levels, and js_to_json
// refuses a value that contains itself, so no script result can exhaust the native stack.
// Used on the one thread that owns the context.
#pragma once

#include <string>

#include <jsapi.h>

#include "common/json/value.h"
#include "common/result.h"

namespace quorvane::commands::mapping {

inline constexpr int kMaxConvertDepth = 100;

// The pending exception's own "Name: message" (taken and cleared), without running script
// code: an Error gives its type name and message, a primitive its text. "interrupted" when
// the run was stopped, "out of memory" for an uncatchable failure without an exception.
std::string take_exception_text(JSContext* cx, bool stopped);

common::Result<void> json_to_js(JSContext* cx, const common::json::Value& v,
                                JS::MutableHandleValue out);
common::Result<common::json::Value> js_to_json(JSContext* cx, JS::HandleValue v);

// Whether the run's stop flag is set (the sandbox's interrupt handler sets it); read when
// describing an exception.
bool run_was_stopped();

}  // namespace quorvane::commands::mapping
