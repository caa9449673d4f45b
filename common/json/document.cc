/*
 * Thin wrappers that turn the value type's parse and dump failures into empty optionals or
 * replacement characters, except `dump`, which lets the exception through.
 */
#include "common/json/document.h"

namespace common::json {

std::optional<Value> parse_document(std::string_view text) {
  Value v = Value::parse(text, /*cb=*/nullptr, /*allow_exceptions=*/false);
  // With exceptions off, a failed parse yields a discarded value, which must not reach the caller.
  if (v.is_discarded()) return std::nullopt;
  return v;
}

bool is_document(std::string_view text) { return Value::accept(text); }

std::string dump(const Value& v) { return v.dump(); }

std::optional<std::string> dump_if_utf8(const Value& v) {
  try {
    return v.dump(-1, ' ', /*ensure_ascii=*/false, Value::error_handler_t::strict);
  } catch (const Value::exception&) {
    return std::nullopt;
  }
}

std::string dump_replacing_invalid(const Value& v, bool ascii_only) {
  return v.dump(-1, ' ', ascii_only, Value::error_handler_t::replace);
}

}  // namespace common::json
