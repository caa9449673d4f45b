/*
 * Converts values between JSON and SpiderMonkey in both directions and turns a pending script
 * exception into text. The two public converters wrap recursive helpers that start at depth 1,
 * refuse containers nested beyond the limit and pass the first error up unchanged. A failed engine
 * call leaves its exception on the context, and the helpers take and clear it while building their
 * message, so the context can be used again afterwards. Engine objects are held in rooted
 * variables, since nearly every call here may trigger a garbage collection that moves them.
 */
#include "src/bin/mapping_sandbox/js_convert.h"

#include <cmath>
#include <limits>
#include <new>

#include <js/Array.h>
#include <js/CharacterEncoding.h>
#include <js/Conversions.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/GCVector.h>
#include <js/PropertyAndElement.h>
#include <js/String.h>

#include "src/commands/mapping/mapping_texts.h"

namespace quorvane::commands::mapping {

namespace {

using common::Err;
using common::json::Value;

constexpr const char* kTooDeep = "Value is nested deeper than 100 levels";
static_assert(kMaxConvertDepth == 100, "kTooDeep names the depth");
constexpr const char* kCyclic = "Value contains itself (a cyclic structure)";
constexpr const char* kUncaughtObject = "uncaught exception: an object that is not an Error";
constexpr const char* kUncaughtSymbol = "uncaught exception: a symbol";
constexpr const char* kInterrupted = "interrupted";
constexpr const char* kOutOfMemory = "out of memory";

// Plain Error and the types not listed share the default name.
const char* exception_name(int16_t type) {
  switch (type) {
    case JSEXN_INTERNALERR: return "InternalError";
    case JSEXN_AGGREGATEERR: return "AggregateError";
    case JSEXN_EVALERR: return "EvalError";
    case JSEXN_RANGEERR: return "RangeError";
    case JSEXN_REFERENCEERR: return "ReferenceError";
    case JSEXN_SYNTAXERR: return "SyntaxError";
    case JSEXN_TYPEERR: return "TypeError";
    case JSEXN_URIERR: return "URIError";
    default: return "Error";
  }
}

// Call this directly after the failed engine call: it consumes the pending exception, and a second
// call would find none and report a stop or lack of memory instead.
std::string fail_text(JSContext* cx) { return take_exception_text(cx, run_was_stopped()); }

// The string is rooted because encoding may allocate. The encoded buffer belongs to chars and is
// freed on return, after the copy is made.
common::Result<std::string> string_to_utf8(JSContext* cx, JSString* s) {
  JS::RootedString rs(cx, s);
  JS::UniqueChars chars = JS_EncodeStringToUTF8(cx, rs);
  if (!chars) return Err{"Failed to convert JS string: " + fail_text(cx)};
  return std::string(chars.get());
}

// Writes to out only on success. Null becomes undefined, and the way back turns undefined into
// null, so a null survives a round trip.
common::Result<void> to_js(JSContext* cx, const Value& v, JS::MutableHandleValue out, int depth) {
  // Only containers count against the limit. The outermost is at depth 1, so 100 nested arrays
  // pass and the 101st fails, while a number inside the 100th is still converted at depth 101.
  if (depth > kMaxConvertDepth && (v.is_array() || v.is_object())) return Err{std::string(kTooDeep)};
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      out.setUndefined();
      return {};
    case Value::value_t::boolean:
      out.setBoolean(v.get<bool>());
      return {};
    case Value::value_t::number_integer: {
      auto n = v.get<int64_t>();
      // Engine integers have 32 bits. 2147483647 stays an integer, while 2147483648 becomes a
      // double, which holds whole numbers exactly up to 2^53.
      if (n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max()) {
        out.setInt32(static_cast<int32_t>(n));
      } else {
        out.setDouble(static_cast<double>(n));
      }
      return {};
    }
    case Value::value_t::number_unsigned: {
      auto n = v.get<uint64_t>();
      if (n <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        out.setInt32(static_cast<int32_t>(n));
      } else {
        out.setDouble(static_cast<double>(n));
      }
      return {};
    }
    case Value::value_t::number_float:
      // NumberValue stores a whole number that fits 32 bits as an integer, so 3.0 comes back from
      // the script side as 3.
      out.set(JS::NumberValue(v.get<double>()));
      return {};
    case Value::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      JSString* str = JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(s.data(), s.size()));
      if (!str) return Err{"Failed to create JS string: " + fail_text(cx)};
      out.setString(str);
      return {};
    }
    case Value::value_t::array: {
      JS::RootedObject arr(cx, JS::NewArrayObject(cx, 0));
      if (!arr) return Err{"Failed to create JS array: " + fail_text(cx)};
      JS::RootedValue elem(cx);
      uint32_t index = 0;
      for (const auto& e : v) {
        auto r = to_js(cx, e, &elem, depth + 1);
        if (!r) return r;
        // Defining creates an own element directly, so a setter that a script placed on
        // Array.prototype is not run.
        if (!JS_DefineElement(cx, arr, index++, elem, JSPROP_ENUMERATE)) {
          return Err{"Failed to set array element: " + fail_text(cx)};
        }
      }
      out.setObject(*arr);
      return {};
    }
    case Value::value_t::object: {
      JS::RootedObject obj(cx, JS_NewPlainObject(cx));
      if (!obj) return Err{"Failed to create JS object: " + fail_text(cx)};
      JS::RootedValue member(cx);
      for (auto it = v.begin(); it != v.end(); ++it) {
        auto r = to_js(cx, it.value(), &member, depth + 1);
        if (!r) return r;
        const std::string& key = it.key();
        // A failed copy leaves name null. The condition below tests it first, so the null never
        // reaches the conversion to an id.
        JS::RootedString name(cx, JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(key.data(), key.size())));
        JS::RootedId id(cx);
        // Defined, not assigned: a member named "__proto__" is an own property like any
        // other and never replaces the object's prototype.
        if (!name || !JS_StringToId(cx, name, &id) ||
            !JS_DefinePropertyById(cx, obj, id, member, JSPROP_ENUMERATE)) {
          return Err{"Failed to set object property: " + fail_text(cx)};
        }
      }
      out.setObject(*obj);
      return {};
    }
    case Value::value_t::binary:
      out.setUndefined();
      return {};
  }
  out.setUndefined();
  return {};
}

// path holds the objects now being converted, from the outermost to the parent of v. Functions
// count as objects and yield just their enumerable properties, and a toJSON method is not called.
common::Result<Value> to_json(JSContext* cx, JS::HandleValue v, JS::MutableHandle<JS::StackGCVector<JSObject*>> path,
                              int depth) {
  if (v.isNullOrUndefined()) return Value(nullptr);
  if (v.isInt32()) return Value(static_cast<int64_t>(v.toInt32()));
  if (v.isDouble()) {
    double d = v.toDouble();
    // JSON has no notation for NaN or the infinities.
    if (!std::isfinite(d)) return Value(nullptr);
    return Value(d);
  }
  if (v.isBoolean()) return Value(v.toBoolean());
  if (v.isString()) {
    auto s = string_to_utf8(cx, v.toString());
    if (!s) return Err{std::move(s).error()};
    return Value(std::move(*s));
  }
  if (!v.isObject()) return Value(nullptr);  // symbols, big integers

  if (depth > kMaxConvertDepth) return Err{std::string(kTooDeep)};
  JS::RootedObject obj(cx, &v.toObject());
  // Only ancestors are compared, so an object that appears twice side by side is converted twice
  // and is not an error. For a = [a], the inner a is found on the path and refused.
  for (JSObject* seen : path) {
    if (seen == obj) return Err{std::string(kCyclic)};
  }
  if (!path.append(obj)) return Err{std::string(kMemoryLimitText)};
  // Removes the object on every way out, errors included. It is created only after the append
  // succeeded, so it never removes an ancestor's entry.
  struct Pop {
    JS::MutableHandle<JS::StackGCVector<JSObject*>> p;
    ~Pop() { p.popBack(); }
  } pop{path};

  bool is_array = false;
  if (!JS::IsArrayObject(cx, obj, &is_array)) return Err{"Failed to get object key: " + fail_text(cx)};
  JS::RootedValue elem(cx);
  if (is_array) {
    uint32_t length = 0;
    if (!JS::GetArrayLength(cx, obj, &length)) {
      return Err{"Failed to get array element 0: " + fail_text(cx)};
    }
    Value out = Value::array();
    // The length is read once, before the loop, though reading an element may run a getter that
    // changes the array. Elements missing by then read as undefined and become null, as holes do:
    // [1,,3] gives [1,null,3].
    for (uint32_t i = 0; i < length; ++i) {
      if (!JS_GetElement(cx, obj, i, &elem)) {
        return Err{"Failed to get array element " + std::to_string(i) + ": " + fail_text(cx)};
      }
      auto r = to_json(cx, elem, path, depth + 1);
      if (!r) return r;
      out.push_back(std::move(*r));
    }
    return out;
  }

  JS::Rooted<JS::IdVector> ids(cx, JS::IdVector(cx));
  // The keys are collected before any property is read. A getter may still delete a later one,
  // which then gives null under its key.
  if (!JS_Enumerate(cx, obj, &ids)) return Err{"Failed to get object key: " + fail_text(cx)};
  Value out = Value::object();
  JS::RootedId id(cx);
  for (size_t k = 0; k < ids.length(); ++k) {
    id = ids[k];
    std::string key;
    if (id.isString()) {
      auto s = string_to_utf8(cx, id.toString());
      if (!s) return Err{"Failed to get object key: " + s.error()};
      key = std::move(*s);
    } else if (id.isInt()) {
      // The engine keeps index-like keys as integers; the property 7 becomes the member "7".
      key = std::to_string(id.toInt());
    } else {
      continue;  // symbol keys are left out
    }
    if (!JS_GetPropertyById(cx, obj, id, &elem)) {
      return Err{"Failed to get property '" + key + "': " + fail_text(cx)};
    }
    auto r = to_json(cx, elem, path, depth + 1);
    // Passed up without a prefix, so the message describes the innermost failure and not the path
    // to it.
    if (!r) return r;
    out[key] = std::move(*r);
  }
  return out;
}

}  // namespace

std::string take_exception_text(JSContext* cx, bool stopped) {
  // A failure without an exception is either a stopped script or exhausted memory; the caller's
  // flag tells which.
  if (!JS_IsExceptionPending(cx)) return stopped ? kInterrupted : kOutOfMemory;
  JS::RootedValue exn(cx);
  if (!JS_GetPendingException(cx, &exn)) {
    JS_ClearPendingException(cx);
    return kOutOfMemory;
  }
  // Cleared before the value is examined, so that the engine calls below do not start with an
  // exception pending.
  JS_ClearPendingException(cx);
  if (exn.isObject()) {
    JS::RootedObject obj(cx, &exn.toObject());
    // Gives null for an object that is not an Error. The report belongs to the error object, so
    // obj must stay rooted until the message has been copied.
    JSErrorReport* report = JS_ErrorFromException(cx, obj);
    JS_ClearPendingException(cx);
    if (report == nullptr) return kUncaughtObject;
    std::string text = exception_name(report->exnType);
    text += ": ";
    if (report->message()) text += report->message().c_str();
    return text;
  }
  if (exn.isSymbol()) return kUncaughtSymbol;
  // Primitives turn into text without running any script code.
  JS::RootedString s(cx, JS::ToString(cx, exn));
  if (!s) {
    JS_ClearPendingException(cx);
    return kOutOfMemory;
  }
  JS::UniqueChars chars = JS_EncodeStringToUTF8(cx, s);
  JS_ClearPendingException(cx);
  if (!chars) return kOutOfMemory;
  return chars.get();
}

common::Result<void> json_to_js(JSContext* cx, const Value& v, JS::MutableHandleValue out) {
  // The C++ strings and JSON containers report lack of memory by throwing, unlike the engine; this
  // turns it into an ordinary error result.
  try {
    return to_js(cx, v, out, 1);
  } catch (const std::bad_alloc&) {
    return Err{std::string(kMemoryLimitText)};
  }
}

common::Result<Value> js_to_json(JSContext* cx, JS::HandleValue v) {
  try {
    // The path is rooted as a whole, so the collector keeps its entries alive and updates them
    // when objects move. Without that, the pointer comparison for cycles could miss a match.
    JS::Rooted<JS::StackGCVector<JSObject*>> path(cx, JS::StackGCVector<JSObject*>(cx));
    return to_json(cx, v, &path, 1);
  } catch (const std::bad_alloc&) {
    return Err{std::string(kMemoryLimitText)};
  }
}

}  // namespace quorvane::commands::mapping
