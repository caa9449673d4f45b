// Helpers for the item operations' tests: a real in-memory Database and tables created
// through the store directly (row in the catalogue, data table), with index tables and the
// stream as a test asks.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/actions/index_upkeep.h"
#include "engine/actions/names.h"
#include "engine/actions/put_item/records.h"
#include "engine/database.h"
#include "engine/database_testing.h"
#include "engine/storage/stream_shard.h"

namespace tessaloy::actions::testing {

// A string attribute value, spelled short for the tables of cases.
inline types::AttributeValue S(std::string s) { return types::AttributeValue::s(std::move(s)); }

// The error's wire type without its namespace: "ValidationException".
inline std::string short_type(const errors::TessaloyError& e) {
  std::string w(errors::wire_type(e.kind()));
  return w.substr(w.find('#') + 1);
}

// "OK", or the error's short type and message: "ValidationException: ...".
inline std::string outcome(const errors::Status& s) {
  return s ? "OK" : short_type(s.error()) + ": " + s.error().message();
}

// "OK " and the response as the wire writes it, or the error's short type and message.
template <class Response>
std::string outcome(const errors::Result<Response>& r) {
  return r ? "OK " + Response::serialize(*r) : short_type(r.error()) + ": " + r.error().message();
}

// The error's short type and message.
inline std::string outcome(const errors::TessaloyError& e) { return short_type(e) + ": " + e.message(); }

// A request body a reader refuses, and the reader's text word for word.
struct Refusal {
  std::string body;
  std::string text;
};

// Checks that Request's reader refuses each body with exactly its text.
template <class Request>
void expect_refusals(const std::vector<Refusal>& cases) {
  for (const auto& c : cases) {
    auto r = Request::deserialize(c.body);
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error(), c.text) << c.body;
  }
}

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

// Table T keyed A (hash) and B (range), both S, declaring the attributes of
// `more_definitions` (JSON objects joined by commas) after them.
inline TableShape keyed_a_b(const std::string& more_definitions) {
  TableShape t;
  t.key_schema = R"([{"AttributeName":"A","KeyType":"HASH"},{"AttributeName":"B","KeyType":"RANGE"}])";
  t.attribute_definitions =
      R"([{"AttributeName":"A","AttributeType":"S"},{"AttributeName":"B","AttributeType":"S"},)" + more_definitions + "]";
  return t;
}

inline TableShape with_sort_key(std::string sort_type = "S") {
  TableShape t;
  t.key_schema = R"([{"AttributeName":"pk","KeyType":"HASH"},{"AttributeName":"sk","KeyType":"RANGE"}])";
  t.attribute_definitions =
      R"([{"AttributeName":"pk","AttributeType":"S"},{"AttributeName":"sk","AttributeType":")" + sort_type + R"("}])";
  return t;
}

// `shape` under another name.
inline TableShape named(std::string name, TableShape shape = {}) {
  shape.name = std::move(name);
  return shape;
}

// `shape` with a stream of both images.
inline TableShape with_stream(TableShape shape) {
  shape.stream_view_type = "NEW_AND_OLD_IMAGES";
  return shape;
}

// Table "T" keyed by pk with the global index G keyed by g, projecting all.
inline TableShape with_global_index() {
  TableShape shape;
  shape.attribute_definitions =
      R"([{"AttributeName":"pk","AttributeType":"S"},{"AttributeName":"g","AttributeType":"S"}])";
  shape.gsi_definitions =
      R"([{"IndexName":"G","KeySchema":[{"AttributeName":"g","KeyType":"HASH"}],"Projection":{"ProjectionType":"ALL"}}])";
  shape.gsi_tables = {"G"};
  return shape;
}

// Table "L" keyed (pk, sk) with the local index L1 keyed (pk, x), projecting all.
inline TableShape with_local_index() {
  TableShape shape = with_sort_key();
  shape.name = "L";
  shape.lsi_definitions = R"([{"IndexName":"L1","KeySchema":[{"AttributeName":"pk","KeyType":"HASH"},)"
                          R"({"AttributeName":"x","KeyType":"RANGE"}],"Projection":{"ProjectionType":"ALL"}}])";
  shape.lsi_tables = {"L1"};
  return shape;
}

inline errors::Status create_table(storage::Storage& s, const TableShape& shape) {
  storage::TableMetadata m;
  m.table_name = shape.name;
  m.key_schema = shape.key_schema;
  m.attribute_definitions = shape.attribute_definitions;
  m.gsi_definitions = shape.gsi_definitions;
  m.lsi_definitions = shape.lsi_definitions;
  QV_TRY(s.insert_table_metadata(m));
  QV_TRY(s.create_data_table(shape.name));
  for (const auto& g : shape.gsi_tables) QV_TRY(s.create_index_table(shape.name, storage::IndexKind::Gsi, g));
  for (const auto& l : shape.lsi_tables) QV_TRY(s.create_index_table(shape.name, storage::IndexKind::Lsi, l));
  if (shape.stream_view_type) QV_TRY(s.enable_stream(shape.name, *shape.stream_view_type, "1.000000000"));
  return {};
}

inline void create_table(Database& db, const TableShape& shape) {
  auto st = db.with_storage_for_testing([&](storage::Storage& s) { return create_table(s, shape); });
  ASSERT_TRUE(st) << st.error().fmt();
}

// Puts `item` into `table` through the Database, which must take it.
inline void put(Database& db, const std::string& table, types::Item item) {
  PutItemRequest p;
  p.table_name = table;
  p.item = std::move(item);
  auto r = db.put_item(p);
  ASSERT_TRUE(r) << r.error().fmt();
}

// A store of its own holding the table `shape`, and the table's metadata as read back.
struct StoreWithTable {
  std::optional<storage::Storage> store;
  storage::TableMetadata meta;

  // Every row of one of the table's index tables; none, failing the test, when the scan fails.
  std::vector<storage::ItemRow> index_rows(storage::IndexKind kind, const std::string& index) {
    auto rows = store->scan_index_items(meta.table_name, kind, index, {});
    EXPECT_TRUE(rows) << rows.error().fmt();
    return rows ? std::move(rows).value() : std::vector<storage::ItemRow>{};
  }
};

inline void open_store_with_table(StoreWithTable& out, const TableShape& shape) {
  auto opened = storage::Storage::memory();
  ASSERT_TRUE(opened) << opened.error().fmt();
  out.store.emplace(std::move(opened).value());
  auto st = create_table(*out.store, shape);
  ASSERT_TRUE(st) << st.error().fmt();
  auto read = out.store->get_table_metadata(shape.name);
  ASSERT_TRUE(read && *read);
  out.meta = **read;
}

inline std::vector<storage::StreamRecord> stream_records(Database& db, const std::string& table) {
  return db
      .with_storage_for_testing([&](storage::Storage& s) {
        return s.get_stream_records(table, storage::stream_shard_id(table), 0, 1000);
      })
      .value();
}

inline std::optional<std::string> stored_row(Database& db, const std::string& table, const std::string& pk,
                                             const std::string& sk = "") {
  return db.with_storage_for_testing([&](storage::Storage& s) { return s.get_item(table, pk, sk); }).value();
}

// Table "I" keyed by pk with the global index tables G1 and G2 (no definitions: only a
// fake upkeep writes them) and a stream of both images.
inline TableShape two_global_index_tables() {
  TableShape shape = with_stream(named("I"));
  shape.gsi_tables = {"G1", "G2"};
  return shape;
}

inline std::size_t gsi_rows(Database& db, const std::string& table, const std::string& index) {
  return db.with_storage_for_testing([&](storage::Storage& s) { return s.scan_index_items(table, storage::IndexKind::Gsi, index, {}); })->size();
}

// An index upkeep standing in for the real one on two_global_index_tables(): a write puts
// the item's row into G1 and G2 and reports 1 and 2 units; a delete removes both rows and
// reports 1 unit each. Either fails after its index work when told to, so that a test sees
// the operation undo it.
struct FakeUpkeep {
  bool fail_global = false;
  bool fail_local = false;
  IndexUpkeep upkeep() const {
    IndexUpkeep u = default_index_upkeep();
    u.gsis_after_write = [this](storage::Storage& s, const IndexWrite& w) -> errors::Result<types::IndexUnits> {
      for (const char* g : {"G1", "G2"}) {
        QV_TRY(s.delete_index_item(w.table_name, storage::IndexKind::Gsi, g, w.pk_text, w.sk_text));
        QV_TRY(s.insert_index_item(w.table_name, storage::IndexKind::Gsi, g, w.pk_text, "", w.pk_text, w.sk_text, types::item_to_json(w.item)));
      }
      if (fail_global) return common::Err{errors::TessaloyError::internal_server_error("index upkeep failed")};
      return types::IndexUnits{{"G1", 1.0}, {"G2", 2.0}};
    };
    u.lsis_after_write = [this](storage::Storage&, const IndexWrite&) -> errors::Status { return local(); };
    u.gsis_after_delete = [this](storage::Storage& s, const IndexDelete& d) -> errors::Result<types::IndexUnits> {
      for (const char* g : {"G1", "G2"}) QV_TRY(s.delete_index_item(d.table_name, storage::IndexKind::Gsi, g, d.pk_text, d.sk_text));
      if (fail_global) return common::Err{errors::TessaloyError::internal_server_error("index upkeep failed")};
      return types::IndexUnits{{"G1", 1.0}, {"G2", 1.0}};
    };
    u.lsis_after_delete = [this](storage::Storage&, const IndexDelete&) -> errors::Status { return local(); };
    return u;
  }

 private:
  errors::Status local() const {
    if (fail_local) return common::Err{errors::TessaloyError::internal_server_error("local upkeep failed")};
    return {};
  }
};

// Table "I" (two_global_index_tables) in a database of its own, and `run`, which runs the
// item operation `Execute` on it (naming table I) with a fake index upkeep.
template <class Request, class Response,
          errors::Result<Response> (*Execute)(storage::Storage&, Request, const IndexUpkeep&)>
class FakeUpkeepTest : public ::testing::Test {
 protected:
  void SetUp() override { create_table(db_, two_global_index_tables()); }
  errors::Result<Response> run(Request r, const FakeUpkeep& fake) {
    r.table_name = "I";
    auto upkeep = fake.upkeep();
    return db_.with_storage_for_testing([&](storage::Storage& s) { return Execute(s, std::move(r), upkeep); });
  }
  size_t index_rows(const char* index) { return gsi_rows(db_, "I", index); }
  Database db_ = Database::memory().value();
};

}  // namespace tessaloy::actions::testing
