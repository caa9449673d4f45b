// Test helpers only: the services the local-database commands use (an application handle
// on a fake shell over a scratch data directory, the real DbManager and LocalHttpServers on
// a runtime), the full command table behind a dispatcher, and a few checks on the files
// and the store they write.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/aws/test_support.h"
#include "src/commands/history/history_test_util.h"
#include "src/commands/local_db/local_db.h"
#include "src/commands/register_all.h"
#include "src/dynamo/db_manager.h"
#include "src/dynamo/http_expose.h"
#include "src/lib/app_handle.h"
#include "src/lib/dispatcher.h"
#include "src/lib/kv_store.h"
#include "src/lib/testing/fake_shell_host.h"
#include "src/lib/testing/test_driver.h"

namespace quorvane::commands::local_db::testing {

using nlohmann::json;

struct Reply {
  bool ok = false;
  json value;  // the answer, or the error text as a JSON string
  std::string raw;  // the reply's JSON text, members in the order sent
  std::string error() const { return value.is_string() ? value.get<std::string>() : value.dump(); }
};

struct LocalDbFixture {
  LocalDbFixture() {
    app = std::make_shared<lib::AppHandle>(
        shell, rt, services, [p = dir.path()]() -> common::Result<std::filesystem::path> { return p; });
    services.put(app);
    services.put(dbs);
    services.put(servers);
    lib::CommandTable table;
    register_all(table);
    dispatcher = std::make_unique<lib::Dispatcher>(std::move(table), services, rt);
    driver = std::make_unique<lib::testing::TestDriver>(*dispatcher);
  }
  ~LocalDbFixture() {
    servers->stop_all();
    // The stopped listeners close on the runtime; give them the moment they need.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    rt.stop();
  }

  Reply call(const std::string& cmd, const json& args = json::object()) {
    auto r = driver->call(cmd, args.dump(), "main", std::chrono::seconds(120));
    EXPECT_TRUE(r.replied) << cmd;
    return Reply{r.ok, r.payload.empty() ? json() : json::parse(r.payload), r.payload};
  }
  json create_empty(const std::string& name = "db") { return create_empty_reply(name).value; }
  Reply create_empty_reply(const std::string& name = "db") {
    auto r = call("create_local_db", {{"name", name}, {"init", {{"kind", "empty"}}}});
    EXPECT_TRUE(r.ok) << r.error();
    return r;
  }

  std::filesystem::path localdbs() const { return dir.path() / "localdbs"; }
  std::filesystem::path store_file() const { return dir.path() / "store.json"; }
  // The saved "localDatabases" as the file holds it (null when absent).
  json saved_registry() const {
    std::ifstream in(store_file());
    if (!in) return json();
    std::stringstream text;
    text << in.rdbuf();
    json all = json::parse(text.str());
    return all.contains("localDatabases") ? all["localDatabases"] : json();
  }
  void write_registry(const json& list) {
    auto store = lib::KvStore::open(store_file());
    ASSERT_TRUE(store);
    (*store)->set("localDatabases", list);
    ASSERT_TRUE((*store)->save());
  }

  aws::testing::ScopedEnv env = aws::testing::clean_aws_env();
  lib::Runtime rt{lib::Runtime::Options{2, 8}};
  history::testing::TempDir dir;
  lib::testing::FakeShellHost shell;
  lib::Services services;
  std::shared_ptr<lib::AppHandle> app;
  std::shared_ptr<dynamo::DbManager> dbs = std::make_shared<dynamo::DbManager>();
  std::shared_ptr<dynamo::http_expose::LocalHttpServers> servers =
      std::make_shared<dynamo::http_expose::LocalHttpServers>(rt.executor(), rt.blocking_executor());
  std::unique_ptr<lib::Dispatcher> dispatcher;
  std::unique_ptr<lib::testing::TestDriver> driver;
};

// Runs a shell command; its exit status and standard output.
inline std::pair<int, std::string> sh(const std::string& command) { return aws::testing::run_command(command); }

// The AWS CLI against a loopback endpoint, with placeholder credentials.
inline std::pair<int, std::string> aws_cli(std::uint16_t port, const std::string& args) {
  return sh("AWS_ACCESS_KEY_ID=x AWS_SECRET_ACCESS_KEY=x AWS_DEFAULT_REGION=us-east-1 AWS_CONFIG_FILE=/dev/null "
            "AWS_SHARED_CREDENTIALS_FILE=/dev/null aws --output json --endpoint-url http://127.0.0.1:" +
            std::to_string(port) + " dynamodb " + args + " 2>&1");
}

}  // namespace quorvane::commands::local_db::testing
