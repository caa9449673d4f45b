// Test helpers only: an assistant tool server's application state over a scratch data
// directory (a fake shell, the real store and a real DbManager on a runtime), and ways to
// seed the store the way the user interface changes it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "src/aws/test_support.h"
#include "src/dynamo/db_manager.h"
#include "src/lib/app_handle.h"
#include "src/lib/runtime.h"
#include "src/lib/services.h"
#include "src/lib/testing/fake_shell_host.h"
#include "src/mcp/state.h"

namespace quorvane::mcp::testing {

struct McpStateFixture {
  McpStateFixture();
  ~McpStateFixture();

  state::McpAppState state() const { return state::McpAppState(*app, dbs); }
  std::filesystem::path store_file() const { return dir.path() / "store.json"; }

  // Sets one top-level key of store.json through the shared store and saves it.
  void set_store(const std::string& key, const nlohmann::json& value);
  // Exposes `source` with the given access ("readOnly" or "readWrite") and table rule.
  void expose(const std::string& source, const std::string& access = "readOnly", bool expose_all_tables = false);
  // Sets the source's stored context.
  void set_context(const std::string& source, const nlohmann::json& context);
  // Opens an in-memory local database under `id`.
  void open_local_db(const std::string& id);
  // Creates `table` in the local database `db`: key pk (S) and sk (N), and a global index
  // byG on g of `g_type` projecting `projection`.
  void create_local_table(const std::string& db, const std::string& table, const std::string& g_type,
                          const std::string& projection);

  aws::testing::ScopedEnv env = aws::testing::clean_aws_env();
  aws::testing::ScratchDir dir;
  lib::Runtime rt{lib::Runtime::Options{2, 4}};
  lib::testing::FakeShellHost shell;
  lib::Services services;
  std::shared_ptr<lib::AppHandle> app;
  std::shared_ptr<dynamo::DbManager> dbs = std::make_shared<dynamo::DbManager>();
};

}  // namespace quorvane::mcp::testing
