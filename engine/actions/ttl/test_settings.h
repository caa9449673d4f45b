// Helpers for the time-to-live and tag tests: a real in-memory Database with tables created
// through the store directly (catalogue row and data table), and outcomes as text.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "engine/database.h"
#include "engine/database_testing.h"

namespace tessaloy::actions::settings_testing {

inline void create_table(Database& db, const std::string& name) {
  auto st = db.with_storage_for_testing([&](storage::Storage& s) -> errors::Status {
    storage::TableMetadata m;
    m.table_name = name;
    m.key_schema = R"([{"AttributeName":"pk","KeyType":"HASH"}])";
    m.attribute_definitions = R"([{"AttributeName":"pk","AttributeType":"S"}])";
    QV_TRY(s.insert_table_metadata(m));
    QV_TRY(s.create_data_table(name));
    return {};
  });
  ASSERT_TRUE(st) << st.error().fmt();
}

// "OK <json>" or "<ExceptionName>: <message>".
inline std::string error_text(const errors::TessaloyError& e) {
  std::string w(e.wire_type());
  return w.substr(w.find('#') + 1) + ": " + e.fmt();
}
template <class T>
std::string outcome(const errors::Result<T>& r) {
  if (!r) return error_text(r.error());
  if constexpr (std::is_void_v<T>) {
    return "OK";
  } else {
    return "OK " + common::json::to_string(r.value());
  }
}

}  // namespace tessaloy::actions::settings_testing
