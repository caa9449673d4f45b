#include "engine/database.h"
#include "engine/database_testing.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "engine/database_idempotency.h"
#include "engine/database_records.h"
#include "engine/server/codec.h"
#include "engine/storage/store_hold.h"
#include "engine/storage/testing.h"

namespace tessaloy {
namespace {

using storage::Storage;

// The least metadata these tests need: a string of JSON naming id as the hash key, and an empty
// list of attribute definitions.
storage::TableMetadata table(const std::string& name) {
  storage::TableMetadata m;
  m.table_name = name;
  m.key_schema = R"([{"AttributeName":"id","KeyType":"HASH"}])";
  m.attribute_definitions = "[]";
  return m;
}

// Stores the metadata row and then creates the data table, both in one callback and so under one
// hold of the lock; no other caller sees the first without the second.
errors::Status create(Database& db, const std::string& name) {
  return db.with_storage_for_testing([&](Storage& s) -> errors::Status {
    QV_TRY(s.insert_table_metadata(table(name)));
    return s.create_data_table(name);
  });
}

TEST(Database, CopiesShareOneStoreAndMemoryDatabasesAreSeparate) {
  auto a = Database::memory();
  auto b = Database::memory();
  ASSERT_TRUE(a && b);
  Database copy = a.value();
  ASSERT_TRUE(create(copy, "T"));
  auto exists = [](Database& db) {
    return db.with_storage_for_testing([](Storage& s) { return s.table_exists("T"); }).value();
  };
  // The table was created through the copy, so finding it through the original shows one shared
  // store, while the second in-memory database must not know it.
  EXPECT_TRUE(exists(a.value()));
  EXPECT_FALSE(exists(b.value()));
}

TEST(Database, FileDatabaseOpensAndReportsStoreFailuresUnchanged) {
  storage::testing::TempDir dir;
  const std::string f = dir.file("db.sqlite");
  {
    auto db = Database::open(f);
    ASSERT_TRUE(db) << db.error().fmt();
    ASSERT_TRUE(create(db.value(), "T"));
  }
  auto again = Database::open(f);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again.value().with_storage_for_testing([](Storage& s) { return s.table_exists("T"); }).value());
  // SQLite creates a missing file but not a missing folder, so this open fails with SQLite's own
  // message behind the engine's prefix.
  auto bad = Database::open(dir.file("missing-folder/x.sqlite"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().fmt(), "Internal error: unable to open database file");
}

TEST(Database, EngineErrorsPassThroughUnchanged) {
  auto db = Database::memory().value();
  // The callback returns an error instead of throwing, so kind and text come back as they were
  // built.
  auto r = db.with_storage_for_testing([](Storage&) -> errors::Status {
    return common::Err{errors::TessaloyError::resource_not_found(
        "Requested resource not found: Table: T not found")};
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), errors::ErrorKind::ResourceNotFound);
  EXPECT_EQ(r.error().fmt(), "Requested resource not found: Table: T not found");
}

TEST(Database, FailureEscapingAnOperationPoisonsEveryCopy) {
  auto db = Database::memory().value();
  Database copy = db;
  ASSERT_TRUE(create(db, "T"));
  // The callback writes an item first and then throws, so the failure strikes in the middle of
  // work on the store. It goes through db, while the checks below mostly use copy, to show that
  // the poisoned state is shared.
  EXPECT_THROW(db.with_storage_for_testing([](Storage& s) -> errors::Status {
                 (void)s.put_item_with_hash("T", "S:a", "", "{}", 1, "000000");
                 throw std::runtime_error("boom");
               }),
               std::runtime_error);
  const std::string poisoned = "Lock poisoned: poisoned lock: another task failed inside";
  EXPECT_EQ(copy.get_item({}).error().fmt(), poisoned);
  EXPECT_EQ(copy.get_item({}).error().kind(), errors::ErrorKind::InternalServerError);
  // Refused by its own checks before the lock is taken, a request still answers the
  // poisoned lock first.
  EXPECT_EQ(copy.put_item({}).error().fmt(), poisoned);
  // Bulk loading and import take the same lock and so answer with the same error, not just the
  // item operations.
  EXPECT_EQ(db.enable_bulk_loading().error().fmt(), poisoned);
  EXPECT_EQ(db.import_items_fresh("T", {}, false, false).error().fmt(), poisoned);
  // Stays false only if the callback is not entered at all, which an error result alone would not
  // prove.
  bool ran = false;
  auto r = copy.with_storage_for_testing([&](Storage&) -> errors::Status {
    ran = true;
    return {};
  });
  EXPECT_FALSE(r);
  EXPECT_FALSE(ran);
}

TEST(Database, BulkLoadingSettings) {
  auto db = Database::memory().value();
  auto pragma = [&](const char* name) {
    return db.with_storage_for_testing([&](Storage& s) -> errors::Result<std::int64_t> {
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(s.raw_handle(), name, -1, &st, nullptr);
      sqlite3_step(st);
      std::int64_t v = sqlite3_column_int64(st, 0);
      sqlite3_finalize(st);
      return v;
    }).value();
  };
  // Disabling first must succeed and leave synchronous at 1 (NORMAL), the value it also returns to
  // after a real enable.
  ASSERT_TRUE(db.disable_bulk_loading());  // without a preceding enable
  EXPECT_EQ(pragma("PRAGMA synchronous"), 1);
  ASSERT_TRUE(db.enable_bulk_loading());
  // In SQLite's terms: synchronous 0 is OFF, a negative cache_size is a size in KiB (so 64000
  // KiB), and temp_store 2 is MEMORY.
  EXPECT_EQ(pragma("PRAGMA synchronous"), 0);
  EXPECT_EQ(pragma("PRAGMA cache_size"), -64000);
  EXPECT_EQ(pragma("PRAGMA temp_store"), 2);
  ASSERT_TRUE(db.disable_bulk_loading());
  EXPECT_EQ(pragma("PRAGMA synchronous"), 1);
  EXPECT_EQ(pragma("PRAGMA cache_size"), -2000);
  EXPECT_EQ(pragma("PRAGMA temp_store"), 0);
}

TEST(Database, IdempotencyCache) {
  auto db = Database::memory().value();
  int runs = 0;
  auto run = [&]() -> errors::Result<TransactWriteItemsResponse> {
    ++runs;
    return TransactWriteItemsResponse{};
  };
  const std::optional<std::string> token = "token-1";
  ASSERT_TRUE(db.with_idempotency(token, 42, run));
  ASSERT_TRUE(db.with_idempotency(token, 42, run));
  EXPECT_EQ(runs, 1);  // the second answer came from the cache
  // The same token with another request hash is refused before run is called, so runs stays at 1.
  auto mismatch = db.with_idempotency(token, 43, run);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().kind(), errors::ErrorKind::IdempotentParameterMismatch);
  EXPECT_EQ(mismatch.error().fmt(), "An error occurred (IdempotentParameterMismatchException)");
  ASSERT_TRUE(db.with_idempotency(std::nullopt, 42, run));
  ASSERT_TRUE(db.with_idempotency(std::nullopt, 42, run));
  // One run for the token plus two without a token make 3.
  EXPECT_EQ(runs, 3);  // no token, no caching
  // One character over the limit of 36. The length is checked before the token is claimed, so run
  // is not called here either.
  const std::string long_token(37, 'x');
  auto too_long = db.with_idempotency(long_token, 1, run);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().fmt(),
            "1 validation error detected: Value '" + long_token +
                "' at 'clientRequestToken' failed to satisfy constraint: Member must have "
                "length less than or equal to 36");
  // A failed run is not remembered.
  int failing = 0;
  // Counts its calls, because the result alone would not tell a second run from a remembered
  // failure.
  auto fail = [&]() -> errors::Result<TransactWriteItemsResponse> {
    ++failing;
    return common::Err{errors::TessaloyError::validation("no")};
  };
  EXPECT_FALSE(db.with_idempotency(std::string("t2"), 1, fail));
  EXPECT_FALSE(db.with_idempotency(std::string("t2"), 1, fail));
  EXPECT_EQ(failing, 2);
  // Copies share the cache.
  Database copy = db;
  // A hit in the shared cache leaves runs at 3; a cache of the copy's own would have made it 4.
  ASSERT_TRUE(copy.with_idempotency(token, 42, run));
  EXPECT_EQ(runs, 3);
}

TEST(Database, ConcurrentCallersOnCopiesAreSerialised) {
  auto db = Database::memory().value();
  ASSERT_TRUE(create(db, "T"));
  constexpr int kThreads = 6, kWrites = 150;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([db, t, &failures]() mutable {
      for (int i = 0; i < kWrites; ++i) {
        // Thread and round make the key unique, for example S:2-17, so no write replaces another
        // and the final count shows any that got lost.
        const std::string pk = "S:" + std::to_string(t) + "-" + std::to_string(i);
        auto r = db.with_storage_for_testing([&](Storage& s) -> errors::Status {
          QV_TRY(s.begin_transaction());
          auto put = s.put_item_with_hash("T", pk, "", "{}", 1, "000000");
          // Rolls back before returning, or the transaction would stay open on the shared
          // connection and the next begin_transaction would fail.
          if (!put) {
            (void)s.rollback_transaction();
            return common::Err{put.error()};
          }
          QV_TRY(s.get_table_metadata("T"));
          return s.commit_transaction();
        });
        if (!r) ++failures;
        (void)db.with_storage_for_testing([&](Storage& s) { return s.get_item("T", pk, ""); });
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // 6 threads with 150 writes each must leave exactly 900 items.
  EXPECT_EQ(db.with_storage_for_testing([](Storage& s) { return s.count_items("T"); }).value(),
            kThreads * kWrites);
}

TEST(Database, OperationsThatLetTheLockGoEarlyStayConsistent) {
  // GetItem, Query and PutItem let the storage lock go before they return; readers and
  // writers on several threads still see whole items, and nothing of the lock stays behind.
  auto db = Database::memory().value();
  ASSERT_TRUE(create(db, "T"));
  constexpr int kThreads = 4, kRounds = 100;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([db, t, &failures]() mutable {
      // Each thread keeps to its own key, k0 to k3, so no other thread can change the value it
      // expects to read back.
      const std::string id = "k" + std::to_string(t);
      for (int i = 0; i < kRounds; ++i) {
        PutItemRequest put;
        put.table_name = "T";
        put.item = Item{{"id", AttributeValue::s(id)}, {"n", AttributeValue::n(std::to_string(i))}};
        if (!db.put_item(std::move(put))) ++failures;
        GetItemRequest get;
        get.table_name = "T";
        get.key = Item{{"id", AttributeValue::s(id)}};
        auto got = db.get_item(std::move(get));
        // The order guards the access: an error or a missing item is ruled out before n is read.
        // It must equal the number just put, even though put_item may have let the lock go early.
        if (!got || !got->item || got->item->at("n") != AttributeValue::n(std::to_string(i))) ++failures;
        auto query = server::deserialize<QueryRequest>(
            R"({"TableName":"T","KeyConditionExpression":"id = :v","ExpressionAttributeValues":{":v":{"S":")" + id +
            R"("}}})");
        auto page = db.query(std::move(query).value());
        // id is the whole key, so the repeated puts replace one item and the query finds exactly
        // one.
        if (!page || page->count != 1) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);

  // A hold with nothing to let go stays so, and a later caller holds the lock for the whole
  // of its run even when it lets such a hold go.
  storage::StoreHold::unheld().release();
  std::atomic<bool> inside{false};
  std::atomic<bool> overlapped{false};
  std::thread other([&] {
    while (!inside.load()) std::this_thread::yield();
    (void)db.with_storage_for_testing([&](Storage&) -> errors::Status {
      overlapped = inside.load();
      return {};
    });
  });
  ASSERT_TRUE(db.with_storage_for_testing([&](Storage&) -> errors::Status {
    inside = true;
    // Were this to let go of the caller's real lock, the other thread could enter during the sleep
    // below and would see inside still true.
    storage::StoreHold::unheld().release();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    inside = false;
    return {};
  }));
  // Joined before overlapped is read, so the other thread's callback has had its turn.
  other.join();
  EXPECT_FALSE(overlapped.load());
}

}  // namespace
}  // namespace tessaloy
