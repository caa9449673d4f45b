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

#include "src/app/register_all.h"
#include "src/aws/client.h"
#include "src/aws/test_support.h"
#include "src/commands/app_test_fixture.h"
#include "src/commands/history/history_db.h"
#include "src/commands/history/history_test_util.h"
#include "src/commands/history/session_metrics.h"
#include "src/commands/call_context.h"
#include "src/dynamo/db_manager.h"
#include "src/lib/app_handle.h"
#include "src/lib/dispatcher.h"
#include "src/lib/runtime.h"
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

// Its members are defined in test_fixture.cc, compiled once for every test that uses it.
struct CommandsFixture : AppFixture {
  CommandsFixture();
  // Tasks still on the runtime must not outlive the services below.
  ~CommandsFixture();

  // Fills the command table anew with the services there are now (a fixture that adds
  // services calls it again).
  void fill_command_table();
  CallContext ctx(bool records = true) const;
  std::vector<history::OperationHistoryEntry> entries();
  std::size_t events_named(const std::string& name) const;
  lib::testing::CallReply call(const std::string& cmd, const json& args);

  std::shared_ptr<history::HistoryDb> history_db;
  std::shared_ptr<history::SessionMetrics> metrics = std::make_shared<history::SessionMetrics>();
  std::shared_ptr<TestDbManager> db_manager = std::make_shared<TestDbManager>();
  std::unique_ptr<lib::Dispatcher> dispatcher;
  std::unique_ptr<lib::testing::TestDriver> driver;
};

// A client on an endpoint, for creating tables and checking what the commands wrote.
aws::client::DynamoClient endpoint_client(const std::string& url);

// The CreateTable request of an on-demand table with a string partition key `pk` and, when
// `sort_type` is given, a sort key `sk` of that type ("S", "N" or "B").
json key_table_request(const std::string& table, const std::string& sort_type = "");

// Creates the table of key_table_request on the endpoint.
void create_table(const aws::client::DynamoClient& client, const std::string& table,
                  const std::string& sort_type = "");

// Writes typed items, 25 a request.
void put_typed_items(const aws::client::DynamoClient& client, const std::string& table,
                     const std::vector<json>& items);

// A new in-memory database holding the table of `create_request` (CreateTable's wire
// form), or the engine's text.
common::Result<std::shared_ptr<tessaloy::Database>> memory_db_with_table(const json& create_request);
// The same with the table of key_table_request.
common::Result<std::shared_ptr<tessaloy::Database>> memory_db_with_key_table(const std::string& table,
                                                                            const std::string& sort_type = "");


}  // namespace quorvane::commands::testing
