// The engine benchmarks' usual start: a memory database with one table "T" whose key is the
// string attribute pk, written straight into storage.
#pragma once

#include "engine/database.h"
#include "engine/database_testing.h"

namespace tessaloy::bench {

inline Database memory_table() {
  Database db = Database::memory().value();
  (void)db.with_storage_for_testing([](storage::Storage& s) -> errors::Status {
    storage::TableMetadata m;
    m.table_name = "T";
    m.key_schema = R"([{"AttributeName":"pk","KeyType":"HASH"}])";
    m.attribute_definitions = R"([{"AttributeName":"pk","AttributeType":"S"}])";
    QV_TRY(s.insert_table_metadata(m));
    QV_TRY(s.create_data_table("T"));
    return {};
  });
  return db;
}

}  // namespace tessaloy::bench
