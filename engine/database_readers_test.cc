// Reads of a file database on read connections of their own answer exactly what the same
// steps answer on an in-memory database (one connection, every call under the lock),
// across catalogue changes; concurrent reads beside a writer see whole, ordered states.
#include "engine/database_readers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/database.h"
#include "engine/database_testing.h"
#include "engine/database_records.h"
#include "engine/server/dispatch.h"
#include "engine/storage/testing.h"

namespace tessaloy {
namespace {

using storage::testing::TempDir;

// Folds success and failure into one string, so that two databases can be compared on errors as
// well as on answers. A failure starts with "error", which the tests look for at position 0.
std::string answer(Database& db, const std::string& op, const std::string& body) {
  auto r = server::dispatch(db, op, body);
  return r ? *r : "error " + r.error().to_json();
}

struct Step {
  const char* op;
  const char* body;
  bool compare;  // a read whose answer must match; writes answer with times and ids
};

// The order matters, since the steps build on one another's state. Several reads are meant to fail
// or find nothing (a key without its sort key, an unknown table, a deleted index); what counts is
// that both databases say the same, not what they say.
const Step kSteps[] = {
    {"CreateTable",
     R"({"TableName":"Tab","BillingMode":"PAY_PER_REQUEST","AttributeDefinitions":[{"AttributeName":"pk","AttributeType":"S"},{"AttributeName":"sk","AttributeType":"N"}],"KeySchema":[{"AttributeName":"pk","KeyType":"HASH"},{"AttributeName":"sk","KeyType":"RANGE"}]})",
     false},
    {"PutItem", R"({"TableName":"Tab","Item":{"pk":{"S":"a"},"sk":{"N":"1"},"v":{"S":"one"}}})", false},
    {"PutItem", R"({"TableName":"Tab","Item":{"pk":{"S":"a"},"sk":{"N":"2"},"v":{"S":"two"},"g":{"S":"x"}}})", false},
    {"GetItem", R"({"TableName":"Tab","Key":{"pk":{"S":"a"},"sk":{"N":"2"}},"ReturnConsumedCapacity":"TOTAL"})", true},
    {"GetItem", R"({"TableName":"Tab","Key":{"pk":{"S":"a"}}})", true},
    {"GetItem", R"({"TableName":"Nope","Key":{"pk":{"S":"a"}}})", true},
    {"Query",
     R"({"TableName":"Tab","KeyConditionExpression":"pk = :p","ExpressionAttributeValues":{":p":{"S":"a"}},"ScanIndexForward":false,"ReturnConsumedCapacity":"INDEXES"})",
     true},
    {"Scan", R"({"TableName":"Tab","Limit":1})", true},
    {"BatchGetItem",
     R"({"RequestItems":{"Tab":{"Keys":[{"pk":{"S":"a"},"sk":{"N":"1"}},{"pk":{"S":"b"},"sk":{"N":"1"}}]}},"ReturnConsumedCapacity":"TOTAL"})",
     true},
    {"TransactGetItems",
     R"({"TransactItems":[{"Get":{"TableName":"Tab","Key":{"pk":{"S":"a"},"sk":{"N":"1"}}}},{"Get":{"TableName":"Nope","Key":{"pk":{"S":"a"}}}}]})",
     true},
    {"UpdateTable",
     R"({"TableName":"Tab","AttributeDefinitions":[{"AttributeName":"g","AttributeType":"S"}],"GlobalSecondaryIndexUpdates":[{"Create":{"IndexName":"byg","KeySchema":[{"AttributeName":"g","KeyType":"HASH"}],"Projection":{"ProjectionType":"ALL"}}}]})",
     false},
    {"Query",
     R"({"TableName":"Tab","IndexName":"byg","KeyConditionExpression":"g = :g","ExpressionAttributeValues":{":g":{"S":"x"}}})",
     true},
    {"DeleteTable", R"({"TableName":"Tab"})", false},
    {"GetItem", R"({"TableName":"Tab","Key":{"pk":{"S":"a"},"sk":{"N":"2"}}})", true},
    {"Scan", R"({"TableName":"Tab"})", true},
    // The same name with another key schema: a reader must not keep the old one.
    {"CreateTable",
     R"({"TableName":"Tab","BillingMode":"PAY_PER_REQUEST","AttributeDefinitions":[{"AttributeName":"id","AttributeType":"N"}],"KeySchema":[{"AttributeName":"id","KeyType":"HASH"}]})",
     false},
    {"PutItem", R"({"TableName":"Tab","Item":{"id":{"N":"7"},"v":{"S":"seven"}}})", false},
    {"GetItem", R"({"TableName":"Tab","Key":{"id":{"N":"7"}}})", true},
    {"GetItem", R"({"TableName":"Tab","Key":{"pk":{"S":"a"},"sk":{"N":"2"}}})", true},
    {"Query",
     R"({"TableName":"Tab","IndexName":"byg","KeyConditionExpression":"g = :g","ExpressionAttributeValues":{":g":{"S":"x"}}})",
     true},
    {"BatchGetItem", R"({"RequestItems":{"Tab":{"Keys":[{"id":{"N":"7"}}]}}})", true},
};

TEST(ReadConnections, FileReadsAnswerAsInMemoryAcrossCatalogueChanges) {
  TempDir dir;
  auto file = Database::open(dir.file("reads.db"));
  auto memory = Database::memory();
  ASSERT_TRUE(file && memory);
  // Both databases take each step, writes included, before the next one, so they hold the same
  // items and tables whenever a read is compared.
  for (const auto& step : kSteps) {
    std::string on_file = answer(file.value(), step.op, step.body);
    std::string in_memory = answer(memory.value(), step.op, step.body);
    if (step.compare) {
      EXPECT_EQ(on_file, in_memory) << step.op << " " << step.body;
    } else {
      // rfind with position 0 matches only at the start, so npos means that the answer does not
      // begin with "error"; the word may still occur later in it.
      EXPECT_EQ(on_file.rfind("error", 0), std::string::npos) << step.op << ": " << on_file;
    }
  }
}

TEST(ReadConnections, OnlyFileDatabasesInWalModeGetReaders) {
  TempDir dir;
  auto file = Storage::open(dir.file("wal.db"));
  auto memory = Storage::memory();
  ASSERT_TRUE(file && memory);
  EXPECT_NE(detail::ReadConnections::beside(dir.file("wal.db"), file.value()), nullptr);
  // An in-memory store reports a journal mode other than "wal", so beside gives up before it
  // registers the function or the triggers.
  EXPECT_EQ(detail::ReadConnections::beside(":memory:", memory.value()), nullptr);
}

// One writer counts up while readers read the counter and a pair of items that the writer
// changes together: every read sees a whole state, and no reader goes back in time.
TEST(ReadConnections, ConcurrentReadsBesideAWriterSeeWholeOrderedStates) {
  TempDir dir;
  auto opened = Database::open(dir.file("race.db"));
  ASSERT_TRUE(opened);
  Database db = opened.value();
  ASSERT_EQ(answer(db, "CreateTable",
                   R"({"TableName":"Ctr","BillingMode":"PAY_PER_REQUEST","AttributeDefinitions":[{"AttributeName":"k","AttributeType":"S"}],"KeySchema":[{"AttributeName":"k","KeyType":"HASH"}]})")
                .rfind("error", 0),
            std::string::npos);
  // Puts the same number into items a and b in one transaction. A read that finds two different
  // numbers has therefore seen half a write.
  auto pair_write = [](int n) {
    std::string v = std::to_string(n);
    return R"({"TransactItems":[{"Put":{"TableName":"Ctr","Item":{"k":{"S":"a"},"n":{"N":")" + v +
           R"("}}}},{"Put":{"TableName":"Ctr","Item":{"k":{"S":"b"},"n":{"N":")" + v + R"("}}}}]})";
  };
  // Seeded before the readers start, so that both items exist from their first read on and a
  // missing one counts as a failure.
  ASSERT_EQ(answer(db, "TransactWriteItems", pair_write(0)), "{}");

  constexpr int kWrites = 150;
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    // Each thread works on its own copy of the handle; the lambda is mutable because answer takes
    // a non-const Database.
    readers.emplace_back([&, copy = db]() mutable {
      // Below the seeded 0, so the first read passes the order check whatever it finds.
      int last = -1;
      while (!done) {
        std::string got = answer(
            copy, "TransactGetItems",
            R"({"TransactItems":[{"Get":{"TableName":"Ctr","Key":{"k":{"S":"a"}}}},{"Get":{"TableName":"Ctr","Key":{"k":{"S":"b"}}}}]})");
        auto first = got.find(R"("n":{"N":")");
        // If the first search failed, first + 1 wraps round to 0 and this just searches from the
        // start again; the test below still catches the failure through first.
        auto second = got.find(R"("n":{"N":")", first + 1);
        if (first == std::string::npos || second == std::string::npos) {
          ++failures;
          continue;
        }
        // The searched text is 10 characters long, so the substring starts at the digits, and stoi
        // stops at the closing quote: "n":{"N":"37"} gives 37.
        int a = std::stoi(got.substr(first + 10));
        int b = std::stoi(got.substr(second + 10));
        // Different numbers mean a torn pair, and a smaller one than before means an older
        // snapshot. Equal to last is fine, since a reader may look twice between two writes.
        if (a != b || a < last) ++failures;
        last = a;
      }
    });
  }
  // Writes go through the main thread alone and count 1, 2, up to 150, which is what lets the
  // readers treat a falling number as an error.
  for (int n = 1; n <= kWrites; ++n) ASSERT_EQ(answer(db, "TransactWriteItems", pair_write(n)), "{}");
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Read after the writer has finished, so the answer must hold the last number, 150; a reader
  // still on an older snapshot would show here.
  EXPECT_EQ(answer(db, "GetItem", R"({"TableName":"Ctr","Key":{"k":{"S":"b"}}})"),
            R"({"Item":{"k":{"S":"b"},"n":{"N":")" + std::to_string(kWrites) + R"("}}})");
}

TEST(ReadConnections, FailureEscapingAReadPoisonsTheLockAsUnderIt) {
  TempDir dir;
  auto opened = Database::open(dir.file("poison.db"));
  ASSERT_TRUE(opened);
  Database db = opened.value();
  // The exception leaves the callback while the database's lock is held, and that is what poisons
  // it.
  EXPECT_THROW(db.with_storage_for_testing([](Storage&) -> errors::Status { throw std::runtime_error("boom"); }),
               std::runtime_error);
  // The requests are empty, yet the poisoned lock is the error reported. Reads that could run on
  // their own connection must not slip past the poisoned state.
  EXPECT_EQ(db.get_item({}).error().fmt(), kLockPoisonedMessage);
  EXPECT_EQ(db.scan({}).error().fmt(), kLockPoisonedMessage);
}

}  // namespace
}  // namespace tessaloy
