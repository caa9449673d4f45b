// The assistant tool server's view of the store and its source resolution: against the real
// store of a scratch data directory, a real DbManager ("localdb:") and a loopback DynamoDB
// stub behind a "local:" endpoint, which must see no request.
#include "src/mcp/state.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/json/writer.h"
#include "engine/database.h"
#include "src/lib/testing/run_task.h"
#include "src/mcp/data.h"
#include "src/mcp/test_fixture.h"
#include "src/mcp/visibility.h"

namespace quorvane::mcp {
namespace {

using nlohmann::json;
using testing::McpStateFixture;

// Leaves `client_options` at its default, so a cloud source is resolved from the AWS files that
// the fixture's environment names.
common::Result<state::ResolvedSource> resolve(McpStateFixture& f, const std::string& source) {
  return lib::testing::run_task(f.rt, state::resolve_source(f.state(), source), std::chrono::seconds(20));
}

// Adds the table check to the source resolution. A source that does not resolve fails with its own
// text before the table matters, as the "localdb:none" row of TableRules shows.
common::Result<state::ResolvedSource> resolve_visible(McpStateFixture& f, const std::string& source,
                                                      const std::string& table) {
  return lib::testing::run_task(f.rt, visibility::resolve_visible_source(f.state(), source, table),
                                std::chrono::seconds(20));
}

TEST(McpAppState, ReadsTheStoreOnEveryCall) {
  McpStateFixture f;
  auto state = f.state();
  // Nothing is stored yet: `policies()` reports that as nullopt, while `policy()` and `context()`
  // answer with default values, so their callers have no absent case to handle.
  EXPECT_EQ(state.policies(), std::nullopt);
  EXPECT_EQ(state.policy("dev"), dynamo::connection_policy::default_policy());
  EXPECT_EQ(state.context("dev"), dynamo::context_store::ConnectionContext{});

  // A change made after the state was built is what the next read sees: nothing is cached.
  f.expose("dev", "readWrite", true);
  // Contexts are stored under "connectionContexts" and policies under "connectionPolicies", so
  // this write leaves the exposure set just before in place.
  f.set_context("dev", {{"instructions", "be careful"}, {"annotations", {{"Orders", {{"description", "o"}}}}}});
  auto policy = state.policy("dev");
  EXPECT_TRUE(policy.mcp_exposed);
  EXPECT_EQ(policy.access, dynamo::Access::ReadWrite);
  EXPECT_TRUE(policy.expose_all_tables);
  EXPECT_EQ(state.context("dev").instructions, "be careful");
  EXPECT_EQ(state.context("dev").annotations.at("Orders").description, "o");
  ASSERT_TRUE(state.policies().has_value());
  EXPECT_TRUE(state.policies()->contains("dev"));

  // Ids are exact: another letter case, or surrounding blanks, is another connection.
  EXPECT_FALSE(state.policy("Dev").mcp_exposed);
  EXPECT_FALSE(state.policy(" dev").mcp_exposed);

  // An unreadable policy counts as none; the stored value itself is handed over as it is.
  f.set_store("connectionPolicies", {{"dev", {{"mcpExposed", "yes"}}}});
  // The string "yes" where a boolean belongs makes the whole entry fall back to the default
  // policy, which exposes nothing, so a malformed entry can't open a source.
  EXPECT_EQ(state.policy("dev"), dynamo::connection_policy::default_policy());
  EXPECT_EQ(state.policies(), json({{"dev", {{"mcpExposed", "yes"}}}}));
}

TEST(McpAppState, SavedQueriesOfOneSource) {
  McpStateFixture f;
  // In the shapes below, `{query}` in braces builds a JSON list with one element, while a bare
  // `query` stays an object. That difference is what separates a valid table entry from a wrong
  // one.
  const json query = {{"id", "q1"}, {"name", "by user"}, {"partitionKeyValue", "USER#${id}"}};
  struct Case {
    const char* what;
    json profiles;
    std::vector<std::string> tables;  // the tables read for "dev"
  };
  // A wrong type at one level drops only what lies under it: with "Orders" holding an object and
  // "Users" a list, "Users" is still returned. A list without a readable query drops its table
  // altogether, so the result has no "Orders" key with an empty list.
  const std::vector<Case> cases = {
      {"stored queries by table", {{"dev", {{"savedQueries", {{"Orders", {query}}, {"Users", {query, query}}}}}}},
       {"Orders", "Users"}},
      {"savedQueries is a list", {{"dev", {{"savedQueries", {query}}}}}, {}},
      {"a table whose value is not a list", {{"dev", {{"savedQueries", {{"Orders", query}, {"Users", {query}}}}}}},
       {"Users"}},
      {"a table whose list yields no query", {{"dev", {{"savedQueries", {{"Orders", {json::object()}}}}}}}, {}},
      {"the profile is not an object", {{"dev", json::array()}}, {}},
      {"profiles is not an object", json::array({1}), {}},
      {"only another letter case is stored", {{"Dev", {{"savedQueries", {{"Orders", {query}}}}}}}, {}},
  };
  for (const auto& c : cases) {
    f.set_store("profiles", c.profiles);
    auto saved = f.state().saved_queries("dev");
    std::vector<std::string> tables;
    // The result is a std::map, so the names arrive sorted by bytes and can be compared with a
    // fixed vector.
    for (const auto& [table, list] : saved) tables.push_back(table);
    EXPECT_EQ(tables, c.tables) << c.what;
  }
  // The last case stored only "Dev", so the first shape has to be put back before the contents of
  // the lists can be checked.
  f.set_store("profiles", cases[0].profiles);
  auto saved = f.state().saved_queries("dev");
  // Both entries carry the id "q1" and both come back: equal ids are not merged. The assertion is
  // fatal because the next line indexes into the list.
  ASSERT_EQ(saved.at("Users").size(), 2u);
  // The `${id}` placeholder is returned as stored; reading a query fills nothing in.
  EXPECT_EQ(saved.at("Users")[0].partition_key_value, "USER#${id}");
}

TEST(McpAppState, AnUnreadableStoreReadsAsEmpty) {
  McpStateFixture f;
  // Valid JSON, but the root is a list and so has no top-level keys to look up. It is written
  // straight to the file, before this test asks for the store, and the temporary stream closes the
  // file at the end of the statement.
  std::ofstream(f.store_file()) << "[1, 2]";
  auto state = f.state();
  EXPECT_EQ(state.policies(), std::nullopt);
  EXPECT_FALSE(state.policy("dev").mcp_exposed);
  EXPECT_EQ(state.context("dev"), dynamo::context_store::ConnectionContext{});
  EXPECT_TRUE(state.saved_queries("dev").empty());
  // The caller gets the ordinary refusal rather than a storage error, because a policy that can't
  // be read counts as not exposed.
  auto r = resolve(f, "dev");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Source 'dev' is not exposed to the AI.");
}

TEST(ResolveSource, FailureTexts) {
  McpStateFixture f;
  // Replaces the empty file the fixture wrote at this path, so "dev" is a usable profile and its
  // refusal below can only come from the missing policy.
  f.dir.write("aws/config", "[profile dev]\nregion = us-east-1\n");
  f.dir.write("aws/credentials", "[dev]\naws_access_key_id = AKIDEXAMPLE\naws_secret_access_key = secret\n");
  // Open but never exposed: the refusal expected for "localdb:db1" shows that the policy decides
  // even when the database is there.
  f.open_local_db("db1");
  // Write access and `exposeAllTables` don't open a source while `mcpExposed` is false. This call
  // replaces the whole "connectionPolicies" object, so it must come before the `expose` calls,
  // which add their entries to what is stored.
  f.set_store("connectionPolicies", {{"hidden", {{"kind", "aws"},
                                                 {"mcpExposed", false},
                                                 {"access", "readWrite"},
                                                 {"exposeAllTables", true}}}});
  // Exposed but never opened, so it passes the policy check and fails at the registry lookup. The
  // error names the bare id "gone", without the prefix.
  f.expose("localdb:gone");
  // Exposed too, so the failure comes from the empty endpoint after the prefix and not from the
  // policy.
  f.expose("local:");
  struct Case {
    std::string source;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"dev", "Source 'dev' is not exposed to the AI."},  // the profile exists, no policy
      {"hidden", "Source 'hidden' is not exposed to the AI."},
      {"localdb:db1", "Source 'localdb:db1' is not exposed to the AI."},
      {"localdb:gone", "No local database with id 'gone'"},
      {"local:", "Failed to initialize AWS client with profile 'local:': Local connection profile has no endpoint URL"},
  };
  for (const auto& c : cases) {
    auto r = resolve(f, c.source);
    ASSERT_FALSE(r) << c.source;
    EXPECT_EQ(r.error(), c.error) << c.source;
  }
}

TEST(ResolveSource, ALocalDatabaseCarriesThePolicy) {
  McpStateFixture f;
  f.open_local_db("db1");
  f.expose("localdb:db1", "readWrite");
  f.set_context("localdb:db1", {{"instructions", "sandbox"}});
  auto r = resolve(f, "localdb:db1");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->source, "localdb:db1");
  EXPECT_EQ(r->context.instructions, "sandbox");
  EXPECT_TRUE(r->policy.mcp_exposed);
  EXPECT_EQ(r->policy.access, dynamo::Access::ReadWrite);
  EXPECT_TRUE(r->service.is_local());
  // The registry knows the database as "db1": the "localdb:" prefix is cut off for the lookup,
  // while the policy's `source_id` below keeps the full id.
  EXPECT_EQ(r->service.database(), f.dbs->get("db1"));
  ASSERT_TRUE(r->service.policy().has_value());
  EXPECT_EQ(r->service.policy()->source_id, "localdb:db1");
  EXPECT_TRUE(r->service.policy()->exposed);
  EXPECT_TRUE(r->service.policy()->writable());

  // Read-only: the service's own guard refuses writes from then on.
  f.expose("localdb:db1", "readOnly");
  // The changed access takes effect with a new resolution; `r` holds its own policy value from the
  // earlier one.
  auto ro = resolve(f, "localdb:db1");
  ASSERT_TRUE(ro) << ro.error();
  EXPECT_FALSE(ro->service.policy()->writable());
  // The guard is asked by kind of operation, so no table or item is needed to see that a write is
  // refused and a query passes.
  EXPECT_EQ(ro->service.guard(dynamo::DynamoOp::PutItem).error(), "This source is read-only for the AI.");
  EXPECT_TRUE(ro->service.guard(dynamo::DynamoOp::Query));
}

TEST(ResolveSource, OnlyTheExactPrefixNamesALocalDatabase) {
  McpStateFixture f;
  f.open_local_db("db1");
  // Named like a local database but not one: each is a cloud profile name (used exactly as
  // given, blanks and letter case kept), which the shared files do not hold.
  for (std::string source : {"LOCALDB:db1", "localdb", "Localdb:db1", " localdb:db1"}) {
    // The policy is stored under the same odd spelling. Without it the source would be refused as
    // not exposed and the profile lookup would never be reached.
    f.expose(source);
    auto r = resolve(f, source);
    ASSERT_FALSE(r) << source;
    EXPECT_EQ(r.error(), "Failed to initialize AWS client with profile '" + source + "': The config profile (" +
                             source + ") could not be found");
  }
}

TEST(ResolveSource, AnEndpointSourceSendsNoRequest) {
  McpStateFixture f;
  // The stub has a valid reply ready, so a stray request would not make the resolution fail; only
  // the check of the recorded requests at the end would show it.
  aws::testing::StubServer stub([](const aws::testing::RecordedRequest&) {
    return aws::testing::StubReply(200, R"({"TableNames":[]})");
  });
  // "local:" is a different prefix from "localdb:": the rest is an endpoint URL, so the service is
  // a cloud client aimed at the stub and `is_local()` is false.
  const std::string source = "local:" + stub.url();
  f.expose(source, "readOnly", true);
  auto r = resolve(f, source);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->service.is_local());
  EXPECT_EQ(r->service.policy()->source_id, source);
  // The source was exposed with all tables, so a name that was never annotated passes, and the
  // table list is not fetched to check it.
  auto visible = resolve_visible(f, source, "AnyTable");
  ASSERT_TRUE(visible) << visible.error();
  EXPECT_TRUE(stub.requests().empty());
}

TEST(ResolveSource, WithoutTheLocalDatabaseRegistry) {
  McpStateFixture f;
  lib::Services bare;
  lib::AppHandle app(f.shell, f.rt, bare, [p = f.dir.path()]() -> common::Result<std::filesystem::path> { return p; });
  // The exposure must be stored first, since the policy is checked before the registry is needed;
  // otherwise the answer would be the "not exposed" text.
  f.expose("localdb:db1");
  // The policy is read from the same store file: a separate Services holds a separate store
  // object, which reads the file saved above.
  auto r = lib::testing::run_task(f.rt, state::resolve_source(state::McpAppState(app, nullptr), "localdb:db1"),
                                  std::chrono::seconds(20));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), state::kNoDbManager);
}

// The resolved service of a local database, with the shapes the table tools make of it.
TEST(ResolveSource, ALocalDatabaseListsAndDescribesThroughItsService) {
  McpStateFixture f;
  f.open_local_db("db1");
  for (const char* name : {"beta", "Alpha", "gamma"}) f.create_local_table("db1", name, "B", "KEYS_ONLY");
  f.expose("localdb:db1");
  // Covers the three states of a table: "Alpha" is annotated without `exposed` and counts as
  // exposed, "beta" is switched off, and "gamma" has no annotation.
  f.set_context("localdb:db1", {{"annotations", {{"Alpha", {{"description", "a"}}}, {"beta", {{"description", "b"}, {"exposed", false}}}}}});
  auto r = resolve(f, "localdb:db1");
  ASSERT_TRUE(r) << r.error();

  auto listing = r->service.list_tables();
  auto names = lib::testing::run_task(f.rt, std::move(listing), std::chrono::seconds(20));
  ASSERT_TRUE(names) << names.error();
  EXPECT_EQ(visibility::visible_tables(*names, r->context, false), std::vector<std::string>{"Alpha"});
  // Exposing all tables outranks the annotation that hides "beta". "Alpha" sorts first because
  // upper-case letters have lower byte values.
  EXPECT_EQ(visibility::visible_tables(*names, r->context, true), (std::vector<std::string>{"Alpha", "beta", "gamma"}));

  auto describing = r->service.describe_table_raw("Alpha");
  auto described = lib::testing::run_task(f.rt, std::move(describing), std::chrono::seconds(20));
  ASSERT_TRUE(described) << described.error();
  // The comparison covers the full text: HASH and RANGE become "Hash" and "Range", a table without
  // local indexes still gets an empty list, and the KEYS_ONLY projection is not part of the
  // output.
  EXPECT_EQ(common::json::to_string(data::table_output_to_json(*described)),
            R"({"attributeDefinitions":[{"attribute":"pk","type":"S"},{"attribute":"sk","type":"N"},{"attribute":"g","type":"B"}],)"
            R"("globalSecondaryIndexes":[{"keySchema":[{"attribute":"g","type":"Hash"}],"name":"byG"}],)"
            R"("keySchema":[{"attribute":"pk","type":"Hash"},{"attribute":"sk","type":"Range"}],)"
            R"("localSecondaryIndexes":[],"tableName":"Alpha"})");
}

TEST(ResolveVisibleSource, TableRules) {
  McpStateFixture f;
  f.open_local_db("db1");
  f.open_local_db("db2");
  f.expose("localdb:db1");
  f.expose("localdb:db2", "readOnly", true);
  // Only db1 gets annotations, and it depends on them because it was exposed without all tables.
  f.set_context("localdb:db1", {{"annotations",
                                 {{"orders", {{"description", ""}, {"exposed", true}}},
                                  {"Hidden", {{"description", ""}, {"exposed", false}}},
                                  {"Default", {{"description", "exposed when not said"}}}}}});
  struct Case {
    std::string source;
    std::string table;
    std::string error;  // empty: resolved
  };
  // None of these tables is created: the decision rests on policy and annotations, so an accepted
  // name need not exist. A hidden table and an unannotated one get the same wording, so the answer
  // does not tell them apart.
  const std::vector<Case> cases = {
      {"localdb:db1", "orders", ""},
      {"localdb:db1", "Default", ""},
      {"localdb:db1", "Orders", "Table 'Orders' is not available on source 'localdb:db1'."},
      {"localdb:db1", "Hidden", "Table 'Hidden' is not available on source 'localdb:db1'."},
      {"localdb:db1", "NotAnnotated", "Table 'NotAnnotated' is not available on source 'localdb:db1'."},
      {"localdb:db2", "anything", ""},  // every table, without annotations
      {"localdb:none", "orders", "Source 'localdb:none' is not exposed to the AI."},
  };
  for (const auto& c : cases) {
    auto r = resolve_visible(f, c.source, c.table);
    if (c.error.empty()) {
      // gtest evaluates the streamed message only on failure, so `error()` is not called on a
      // resolved source.
      EXPECT_TRUE(r) << c.source << " " << c.table << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.source << " " << c.table;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(VisibleTables, RuleAndOrder) {
  dynamo::context_store::ConnectionContext context;
  context.annotations["alpha"].exposed = true;
  context.annotations["beta"].exposed = false;
  context.annotations["Gamma"].exposed = true;
  // Appears in none of the name lists below: annotations filter the listing and never add a table
  // to it.
  context.annotations["unlisted"].exposed = true;
  struct Case {
    const char* what;
    std::vector<std::string> names;
    bool expose_all;
    std::vector<std::string> visible;
  };
  // In the second case "Alpha" and "gamma" miss their annotations by letter case and "beta" is
  // switched off. That leaves "alpha" and "Gamma", and "Gamma" comes first in byte order.
  const std::vector<Case> cases = {
      {"expose all: every listed name, sorted by bytes", {"beta", "Alpha", "alpha"}, true, {"Alpha", "alpha", "beta"}},
      {"annotated and exposed only; names exact", {"beta", "Alpha", "alpha", "gamma", "Gamma"}, false, {"Gamma", "alpha"}},
      {"duplicates are kept", {"alpha", "alpha"}, false, {"alpha", "alpha"}},
      {"a prefix sorts first", {"ab", "a", "abc"}, true, {"a", "ab", "abc"}},
      {"nothing listed", {}, true, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(visibility::visible_tables(c.names, context, c.expose_all), c.visible) << c.what;
  }
  EXPECT_EQ(visibility::visible_tables({"alpha"}, {}, false), std::vector<std::string>{});
}

}  // namespace
}  // namespace quorvane::mcp
