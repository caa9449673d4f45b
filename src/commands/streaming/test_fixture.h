// Test helpers only: the managed services the table-reading commands use (a history
// database in a scratch folder, session totals, an application handle on a fake shell, a
// registry of local databases the test fills), the full command table behind a dispatcher,
// a recording channel, and a plain DynamoDB client on an endpoint for setting tables up.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/aws/client.h"
#include "src/aws/test_support.h"
#include "src/commands/history/history_db.h"
#include "src/commands/history/history_test_util.h"
#include "src/commands/history/session_metrics.h"
#include "src/commands/register_all.h"
#include "src/commands/streaming/read_context.h"
#include "src/dynamo/db_manager.h"
#include "src/lib/app_handle.h"
#include "src/lib/dispatcher.h"
#include "src/lib/testing/fake_shell_host.h"
#include "src/lib/testing/test_driver.h"

namespace quorvane::commands::testing {

using nlohmann::json;

// A channel that records what it is sent; after `accept` messages it reports the page gone.
class RecordingChannel : public lib::Channel {
 public:
  explicit RecordingChannel(uint32_t id, std::size_t accept = SIZE_MAX) : id_(id), accept_(accept) {}
  bool send(const std::string& m) override {
    std::lock_guard lock(mu_);
    if (sent_.size() >= accept_) {
      ++refused_;
      return false;
    }
    sent_.push_back(m);
    return true;
  }
  void close() override { closed_ = true; }
  uint32_t id() const override { return id_; }
  std::vector<json> messages() {
    std::lock_guard lock(mu_);
    std::vector<json> out;
    for (const auto& m : sent_) out.push_back(json::parse(m));
    return out;
  }
  std::vector<std::string> texts() {
    std::lock_guard lock(mu_);
    return sent_;
  }
  bool closed() const { return closed_; }

 private:
  uint32_t id_;
  std::size_t accept_;
  std::mutex mu_;
  std::vector<std::string> sent_;
  std::size_t refused_ = 0;
  std::atomic<bool> closed_{false};
};

class TestDbManager : public dynamo::DbManager {
 public:
  std::shared_ptr<tessaloy::Database> get(const std::string& id) const override {
    std::lock_guard lock(mu_);
    auto it = dbs_.find(id);
    return it == dbs_.end() ? nullptr : it->second;
  }
  void add(const std::string& id, std::shared_ptr<tessaloy::Database> db) {
    std::lock_guard lock(mu_);
    dbs_[id] = std::move(db);
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<tessaloy::Database>> dbs_;
};

struct CommandsFixture {
  CommandsFixture() {
    auto db = history::HistoryDb::open(dir.path() / "history.db");
    EXPECT_TRUE(db) << (db ? "" : db.error());
    history_db = *db;
    services.put(history_db);
    services.put(metrics);
    app = std::make_shared<lib::AppHandle>(shell, rt, services,
                                           [p = dir.path()]() -> common::Result<std::filesystem::path> { return p; });
    services.put(app);
    services.put<dynamo::DbManager>(db_manager);
    lib::CommandTable table;
    register_all(table);
    dispatcher = std::make_unique<lib::Dispatcher>(std::move(table), services, rt);
    driver = std::make_unique<lib::testing::TestDriver>(*dispatcher);
  }

  // Tasks still on the runtime must not outlive the services below.
  ~CommandsFixture() { rt.stop(); }

  streaming::ReadContext ctx(bool records = true) const {
    streaming::ReadContext c;
    c.runtime = const_cast<lib::Runtime*>(&rt);
    c.db_manager = db_manager.get();
    if (records) {
      c.history = history_db.get();
      c.metrics = metrics.get();
      c.app = app.get();
    }
    return c;
  }

  std::vector<history::OperationHistoryEntry> entries() {
    auto rows = history_db->query({});
    EXPECT_TRUE(rows);
    return rows ? *rows : std::vector<history::OperationHistoryEntry>{};
  }
  std::size_t events_named(const std::string& name) const {
    std::size_t n = 0;
    for (const auto& e : shell.events()) n += e.name == name ? 1 : 0;
    return n;
  }
  lib::testing::CallReply call(const std::string& cmd, const json& args) {
    return driver->call(cmd, args.dump(), "main", std::chrono::seconds(60));
  }

  aws::testing::ScopedEnv env = aws::testing::clean_aws_env();
  lib::Runtime rt{lib::Runtime::Options{2, 8}};
  history::testing::TempDir dir;
  lib::testing::FakeShellHost shell;
  lib::Services services;
  std::shared_ptr<history::HistoryDb> history_db;
  std::shared_ptr<history::SessionMetrics> metrics = std::make_shared<history::SessionMetrics>();
  std::shared_ptr<lib::AppHandle> app;
  std::shared_ptr<TestDbManager> db_manager = std::make_shared<TestDbManager>();
  std::unique_ptr<lib::Dispatcher> dispatcher;
  std::unique_ptr<lib::testing::TestDriver> driver;
};

// A client on an endpoint, for creating tables and checking what the commands wrote.
inline aws::client::DynamoClient endpoint_client(const std::string& url) {
  auto c = aws::client::build_client(aws::client::EndpointTarget{url});
  EXPECT_TRUE(c) << (c ? "" : c.error());
  return std::move(*c);
}

// Creates a table with a string partition key `pk` and, when `sort_type` is given, a sort
// key `sk` of that type ("S", "N" or "B").
inline void create_table(const aws::client::DynamoClient& client, const std::string& table,
                         const std::string& sort_type = "") {
  json req = {{"TableName", table},
              {"BillingMode", "PAY_PER_REQUEST"},
              {"AttributeDefinitions", json::array({{{"AttributeName", "pk"}, {"AttributeType", "S"}}})},
              {"KeySchema", json::array({{{"AttributeName", "pk"}, {"KeyType", "HASH"}}})}};
  if (!sort_type.empty()) {
    req["AttributeDefinitions"].push_back({{"AttributeName", "sk"}, {"AttributeType", sort_type}});
    req["KeySchema"].push_back({{"AttributeName", "sk"}, {"KeyType", "RANGE"}});
  }
  auto r = client.create_table(req);
  ASSERT_TRUE(r) << r.error().display();
}

// Writes typed items, 25 a request.
inline void put_typed_items(const aws::client::DynamoClient& client, const std::string& table,
                            const std::vector<json>& items) {
  for (std::size_t i = 0; i < items.size(); i += 25) {
    json requests = json::array();
    for (std::size_t j = i; j < std::min(items.size(), i + 25); ++j) {
      requests.push_back({{"PutRequest", {{"Item", items[j]}}}});
    }
    auto r = client.batch_write_item({{"RequestItems", {{table, requests}}}});
    ASSERT_TRUE(r) << r.error().display();
  }
}

// A new in-memory database holding the table of `create_request` (CreateTable's wire
// form), or the engine's text.
inline common::Result<std::shared_ptr<tessaloy::Database>> memory_db_with_table(const json& create_request) {
  auto opened = tessaloy::Database::memory();
  if (!opened) return common::Err{opened.error().fmt()};
  auto db = std::make_shared<tessaloy::Database>(std::move(*opened));
  auto req = tessaloy::CreateTableRequest::deserialize(create_request);
  if (!req) return common::Err{req.error().to_string()};
  auto made = db->create_table(std::move(*req));
  if (!made) return common::Err{made.error().fmt()};
  return db;
}

// Engine operations still being built answer "<Op> is not implemented yet"; a test of the
// local path waits for them rather than failing.
inline bool not_implemented_yet(const std::string& text) {
  return text.find(" is not implemented yet") != std::string::npos;
}

}  // namespace quorvane::commands::testing
