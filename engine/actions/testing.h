// Helpers for the item operations' tests: a real in-memory Database and tables created
// through the store directly (row in the catalogue, data table), with index tables and the
// stream as a test asks.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/database.h"
#include "engine/database_testing.h"
#include "engine/storage/stream_shard.h"

namespace tessaloy::actions::testing {

// The error's wire type without its namespace: "ValidationException".
inline std::string short_type(const errors::TessaloyError& e) {
  // When the type has no '#', find returns npos, and npos + 1 wraps to 0, so the whole text is
  // kept. Otherwise the text after the first '#' remains.
  std::string w(errors::wire_type(e.kind()));
  return w.substr(w.find('#') + 1);
}

// "OK", or the error's short type and message: "ValidationException: ...".
inline std::string outcome(const errors::Status& s) {
  return s ? "OK" : short_type(s.error()) + ": " + s.error().message();
}

// The defaults describe table T with a string hash key pk, no indexes and no stream. The
// definitions go into the metadata row, while gsi_tables and lsi_tables name the index tables to
// create. Neither is derived from the other, so a test that wants a complete index sets both.
struct TableShape {
  std::string name = "T";
  std::string key_schema = R"([{"AttributeName":"pk","KeyType":"HASH"}])";
  std::string attribute_definitions = R"([{"AttributeName":"pk","AttributeType":"S"}])";
  std::optional<std::string> gsi_definitions;
  std::optional<std::string> lsi_definitions;
  std::vector<std::string> gsi_tables;
  std::vector<std::string> lsi_tables;
  std::optional<std::string> stream_view_type;
};

// sort_type is pasted between the quotes as it stands: "N" gives "AttributeType":"N".
inline TableShape with_sort_key(std::string sort_type = "S") {
  TableShape t;
  t.key_schema = R"([{"AttributeName":"pk","KeyType":"HASH"},{"AttributeName":"sk","KeyType":"RANGE"}])";
  t.attribute_definitions =
      R"([{"AttributeName":"pk","AttributeType":"S"},{"AttributeName":"sk","AttributeType":")" + sort_type + R"("}])";
  return t;
}

// The steps run inside one storage call, and QV_TRY leaves the lambda at the first failure, so
// later steps are skipped. ASSERT_TRUE returns from this helper alone; the calling test carries on
// after a failure unless it checks for one.
inline void create_table(Database& db, const TableShape& shape) {
  auto st = db.with_storage_for_testing([&](storage::Storage& s) -> errors::Status {
    storage::TableMetadata m;
    m.table_name = shape.name;
    m.key_schema = shape.key_schema;
    m.attribute_definitions = shape.attribute_definitions;
    m.gsi_definitions = shape.gsi_definitions;
    m.lsi_definitions = shape.lsi_definitions;
    QV_TRY(s.insert_table_metadata(m));
    QV_TRY(s.create_data_table(shape.name));
    for (const auto& g : shape.gsi_tables) QV_TRY(s.create_gsi_table(shape.name, g));
    for (const auto& l : shape.lsi_tables) QV_TRY(s.create_lsi_table(shape.name, l));
    if (shape.stream_view_type) QV_TRY(s.enable_stream(shape.name, *shape.stream_view_type, "1.000000000"));
    return {};
  });
  ASSERT_TRUE(st) << st.error().fmt();
}

inline std::vector<storage::StreamRecord> stream_records(Database& db, const std::string& table) {
  return db
      .with_storage_for_testing([&](storage::Storage& s) {
        return s.get_stream_records(table, storage::stream_shard_id(table), 0, 1000);
      })
      .value();
}

// An empty optional means that no row has this key. Leave sk out for a table without a range key.
inline std::optional<std::string> stored_row(Database& db, const std::string& table, const std::string& pk,
                                             const std::string& sk = "") {
  return db.with_storage_for_testing([&](storage::Storage& s) { return s.get_item(table, pk, sk); }).value();
}

}  // namespace tessaloy::actions::testing
