// Test helpers only: the services the local-database commands use (an application handle
// on a fake shell over a scratch data directory, the real DbManager and LocalHttpServers on
// a runtime), the full command table behind a dispatcher, and a few checks on the files
// and the store they write.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/aws/test_support.h"
#include "src/commands/app_test_fixture.h"
#include "src/commands/local_db/local_db.h"
#include "src/dynamo/db_manager.h"
#include "src/dynamo/http_expose.h"
#include "src/lib/app_handle.h"
#include "src/lib/dispatcher.h"
#include "src/lib/runtime.h"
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

struct LocalDbFixture : commands::testing::AppFixture {
  LocalDbFixture();
  ~LocalDbFixture();

  Reply call(const std::string& cmd, const json& args = json::object());
  json create_empty(const std::string& name = "db") { return create_empty_reply(name).value; }
  Reply create_empty_reply(const std::string& name = "db");

  std::filesystem::path localdbs() const { return dir.path() / "localdbs"; }
  std::filesystem::path store_file() const { return dir.path() / "store.json"; }
  // The saved "localDatabases" as the file holds it (null when absent).
  json saved_registry() const;
  void write_registry(const json& list);

  std::shared_ptr<dynamo::DbManager> dbs = std::make_shared<dynamo::DbManager>();
  std::shared_ptr<dynamo::http_expose::LocalHttpServers> servers =
      std::make_shared<dynamo::http_expose::LocalHttpServers>(rt.executor(), rt.blocking_executor());
  std::unique_ptr<lib::Dispatcher> dispatcher;
  std::unique_ptr<lib::testing::TestDriver> driver;
};

// Runs a shell command; its exit status and standard output.
std::pair<int, std::string> sh(const std::string& command);

// The AWS CLI against a loopback endpoint, with placeholder credentials.
std::pair<int, std::string> aws_cli(std::uint16_t port, const std::string& args);

}  // namespace quorvane::commands::local_db::testing
