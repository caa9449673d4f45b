// Small writers for the engine's hand-written compact JSON (item JSON, error bodies,
// capacity records): JSON strings escaped as compact JSON writers do (only the quotation
// mark, the reverse solidus and control characters) and doubles in shortest round-trip
// form keeping one fractional zero for whole numbers (1.0, 0.5).
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tessaloy::types::json_out {

inline void write_string(std::string& out, std::string_view s) {
  out += nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

inline void write_double(std::string& out, double v) { out += nlohmann::json(v).dump(); }

// Compact text of a JSON value tree.
inline std::string to_string(const nlohmann::json& v) {
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tessaloy::types::json_out
