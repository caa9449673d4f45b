/*
 * Runs the commands as the application does, through the full command table and a dispatcher, and
 * looks at their effect on store.json. The constructor must put the services in place before the
 * commands are registered, and fill the table before the dispatcher takes it over. Tests share the
 * database and server objects with the commands, so they can inspect or close what a command
 * opened.
 */
#include "src/commands/local_db/test_fixture.h"

#include <fstream>
#include <sstream>

#include "src/app/register_all.h"
#include "src/lib/kv_store.h"

namespace quorvane::commands::local_db::testing {

LocalDbFixture::LocalDbFixture() {
  services.put(dbs);
  services.put(servers);
  lib::CommandTable table;
  // The areas whose services this fixture leaves out stay unregistered.
  (void)quorvane::app::register_all(table, services);
  dispatcher = std::make_unique<lib::Dispatcher>(std::move(table), rt);
  driver = std::make_unique<lib::testing::TestDriver>(*dispatcher);
}

LocalDbFixture::~LocalDbFixture() {
  servers->stop_all();
  // The stopped listeners close on the runtime; give them the moment they need.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  rt.stop();
}

Reply LocalDbFixture::call(const std::string& cmd, const json& args) {
  auto r = driver->call(cmd, args.dump(), "main", std::chrono::seconds(120));
  EXPECT_TRUE(r.replied) << cmd;
  // Parsing an empty text would throw, so an empty payload becomes null.
  return Reply{r.ok, r.payload.empty() ? json() : json::parse(r.payload), r.payload};
}

Reply LocalDbFixture::create_empty_reply(const std::string& name) {
  auto r = call("create_local_db", {{"name", name}, {"init", {{"kind", "empty"}}}});
  // ASSERT works only in void functions, so a failed create is recorded and its reply still
  // returned.
  EXPECT_TRUE(r.ok) << r.error();
  return r;
}

// Reads the file directly, so a change that was set but not saved does not show.
json LocalDbFixture::saved_registry() const {
  std::ifstream in(store_file());
  if (!in) return json();
  std::stringstream text;
  text << in.rdbuf();
  json all = json::parse(text.str());
  return all.contains("localDatabases") ? all["localDatabases"] : json();
}

void LocalDbFixture::write_registry(const json& list) {
  auto store = lib::KvStore::open(store_file());
  // A failure here ends only this helper; the calling test goes on.
  ASSERT_TRUE(store);
  (*store)->set("localDatabases", list);
  ASSERT_TRUE((*store)->save());
}

std::pair<int, std::string> sh(const std::string& command) { return aws::testing::run_command(command); }

std::pair<int, std::string> aws_cli(std::uint16_t port, const std::string& args) {
  // The /dev/null files keep the user's own AWS settings out, and 2>&1 puts error messages into
  // the returned output.
  return sh("AWS_ACCESS_KEY_ID=x AWS_SECRET_ACCESS_KEY=x AWS_DEFAULT_REGION=us-east-1 AWS_CONFIG_FILE=/dev/null "
            "AWS_SHARED_CREDENTIALS_FILE=/dev/null aws --output json --endpoint-url http://127.0.0.1:" +
            std::to_string(port) + " dynamodb " + args + " 2>&1");
}

}  // namespace quorvane::commands::local_db::testing
