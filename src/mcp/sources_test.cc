// What assistants see of a source: the provenance tag, saved-query views and the source
// context with its visibility rule and orderings.
#include "src/mcp/sources.h"

#include <gtest/gtest.h>

#include "common/json/writer.h"
#include "src/mcp/record_json.h"

namespace quorvane::mcp::sources {
namespace {

using dynamo::connection_policy::ConnectionPolicy;
using dynamo::saved_query::SavedQuery;

// Checks the identity derived from the id, the access name taken from the policy, and how a tag is
// written with and without a table.
TEST(TagFor, IdentityAccessAndTable) {
  ConnectionPolicy read_only;
  ConnectionPolicy read_write;
  read_write.access = dynamo::Access::ReadWrite;
  struct Case {
    std::string source;
    const char* identity;
  };
  // The prefix counts only byte for byte and with its colon: "localdb:" alone is local, while
  // "localdb" and the capitalised spellings are remote. "local:http..." shares just its first
  // letters with the prefix, and an empty id falls to remote too.
  const std::vector<Case> cases = {
      {"localdb:abc", "local"},        {"localdb:", "local"},
      {"localdb", "remote"},           {"LOCALDB:abc", "remote"},
      {"Localdb:abc", "remote"},       {"local:http://127.0.0.1:8000", "remote"},
      {"prod", "remote"},              {"", "remote"},
  };
  for (const auto& c : cases) EXPECT_EQ(tag_for(c.source, read_only, std::nullopt).identity, c.identity) << c.source;

  // The policy is default constructed, so this also pins read-only as the default access. A tag
  // without a table leaves the member out instead of writing null.
  EXPECT_EQ(common::json::to_string(data::to_json(tag_for("localdb:abc", read_only, std::nullopt))),
            R"({"access":"readOnly","identity":"local","source":"localdb:abc"})");
  EXPECT_EQ(common::json::to_string(data::to_json(tag_for("prod", read_write, "Orders"))),
            R"({"access":"readWrite","identity":"remote","source":"prod","table":"Orders"})");
}

// Builds a query that varies only in its sort-key parts. Index, description and limit keep their
// defaults, which the last expectation of the test below relies on.
SavedQuery query(std::string op, std::string value, std::string value2) {
  SavedQuery q;
  q.id = "q1";
  q.name = "by user";
  q.partition_key_value = "USER#${id}";
  q.sort_key_operator = std::move(op);
  q.sort_key_value = std::move(value);
  q.sort_key_value2 = std::move(value2);
  return q;
}

// Covers when a sort-key condition exists and which members it is written with, then the JSON of a
// whole saved-query view.
TEST(SavedQueryView, SortKeyCases) {
  struct Case {
    const char* what;
    SavedQuery q;
    const char* sort_key;  // compact JSON, or nullptr for none
  };
  // A between query needs either bound: "a" with "" keeps the empty value2, and "" with "z" keeps
  // the empty value. For begins_with the second value doesn't count, so "" with "z" gives no
  // condition. "BETWEEN" isn't equal to "between", so it is kept as stored but loses its "z".
  const std::vector<Case> cases = {
      {"between with an empty upper bound", query("between", "a", ""), R"({"operator":"between","value":"a","value2":""})"},
      {"between with only the upper bound", query("between", "", "z"), R"({"operator":"between","value":"","value2":"z"})"},
      {"between with both empty", query("between", "", ""), nullptr},
      {"begins_with with only a second value", query("begins_with", "", "z"), nullptr},
      {"BETWEEN in capitals", query("BETWEEN", "a", "z"), R"({"operator":"BETWEEN","value":"a"})"},
      {"an operator kept as stored", query("<=", "${to}", ""), R"({"operator":"<=","value":"${to}"})"},
  };
  for (const auto& c : cases) {
    auto view = saved_query_view("Orders", c.q);
    if (c.sort_key == nullptr) {
      EXPECT_FALSE(view.sort_key.has_value()) << c.what;
    } else {
      // An assertion rather than an expectation, because the next line dereferences the optional.
      ASSERT_TRUE(view.sort_key.has_value()) << c.what;
      EXPECT_EQ(common::json::to_string(data::to_json(*view.sort_key)), c.sort_key) << c.what;
    }
  }

  SavedQuery full = query("begins_with", "ORDER#", "");
  full.description = "orders of a user";
  full.index_name = "gsi1";
  // Differs from the default of 100 that the last expectation shows, so a limit that wasn't copied
  // would be noticed.
  full.query_limit = 25;
  // The second parameter has an empty description, which is still written as "", unlike the empty
  // description of the query itself.
  full.params = {{"id", "the user"}, {"b", ""}};
  EXPECT_EQ(common::json::to_string(data::to_json(saved_query_view("Orders", full))),
            R"({"description":"orders of a user","id":"q1","index":"gsi1","limit":25,"name":"by user",)"
            R"("params":[{"description":"the user","name":"id"},{"description":"","name":"b"}],)"
            R"("partitionKey":"USER#${id}","sortKey":{"operator":"begins_with","value":"ORDER#"},"table":"Orders"})");
  // No description and no index: the description is left out, the index written as null.
  EXPECT_EQ(common::json::to_string(data::to_json(saved_query_view("T", query("=", "", "")))),
            R"({"id":"q1","index":null,"limit":100,"name":"by user","params":[],"partitionKey":"USER#${id}","table":"T"})");
}

// The query carries no table name; the view takes it from the map key the query is stored under.
SavedQuery named(std::string id, std::string name) {
  SavedQuery q;
  q.id = std::move(id);
  q.name = std::move(name);
  return q;
}

// "table/id" of each listed saved query, in order.
std::vector<std::string> listed(const SourceContext& c) {
  std::vector<std::string> out;
  for (const auto& v : c.saved_queries) out.push_back(v.table + "/" + v.id);
  return out;
}

// Table names of the annotation summaries, in the order the view lists them.
std::vector<std::string> summaries(const SourceContext& c) {
  std::vector<std::string> out;
  for (const auto& t : c.annotated_tables) out.push_back(t.table);
  return out;
}

// Runs the same annotations and saved queries with and without every table exposed, then without
// any annotations, and finally checks the written form.
TEST(SourceContextView, VisibilityAndOrder) {
  dynamo::context_store::ConnectionContext context;
  context.instructions = "";
  // The indexes are given as z then a, but the map holds them by name, so the JSON below lists a
  // first.
  context.annotations["orders"] = {"lower", {{"z", "last"}, {"a", "first"}}, true};
  context.annotations["Orders"] = {"upper", {}, true};
  context.annotations["hidden"] = {"not shown", {}, false};
  // The four queries of "orders" are stored as b, a, b, B to exercise both the name order and the
  // tie between o3 and o2. The table "unannotated" has no entry in the context, so it is listed
  // only when all tables are exposed.
  const std::map<std::string, std::vector<SavedQuery>> saved = {
      {"orders", {named("o3", "b"), named("o1", "a"), named("o2", "b"), named("o0", "B")}},
      {"Orders", {named("U1", "x")}},
      {"hidden", {named("h1", "a")}},
      {"unannotated", {named("n1", "a")}},
  };

  // Without exposing all tables, "hidden" drops out because its annotation isn't exposed, and
  // "unannotated" because it has no annotation.
  auto view = source_context_view(context, saved, false);
  EXPECT_EQ(summaries(view), (std::vector<std::string>{"Orders", "orders"}));
  // Equal names keep their stored order; upper case sorts before lower case.
  EXPECT_EQ(listed(view), (std::vector<std::string>{"Orders/U1", "orders/o0", "orders/o1", "orders/o3", "orders/o2"}));
  EXPECT_FALSE(view.onetable.has_value());

  auto all = source_context_view(context, saved, true);
  EXPECT_EQ(summaries(all), (std::vector<std::string>{"Orders", "hidden", "orders"}));
  // Tables follow byte order, so "Orders" precedes "hidden". Within "orders" the names sort as B,
  // a, b, b, which gives o0, o1, then o3 before o2 as stored.
  EXPECT_EQ(listed(all), (std::vector<std::string>{"Orders/U1", "hidden/h1", "orders/o0", "orders/o1", "orders/o3",
                                                   "orders/o2", "unannotated/n1"}));

  // Summaries come from annotations alone, so an empty context has none, yet all saved queries
  // remain: 4 + 1 + 1 + 1 = 7.
  auto bare = source_context_view({}, saved, true);
  EXPECT_TRUE(bare.annotated_tables.empty());
  EXPECT_EQ(bare.saved_queries.size(), 7u);

  // Written: members in byte order, empty instructions kept, no onetable member.
  const std::string text = common::json::to_string(data::to_json(source_context_view(context, {}, false)));
  EXPECT_EQ(text,
            R"({"annotatedTables":[{"description":"upper","indexes":{},"table":"Orders"},)"
            R"({"description":"lower","indexes":{"a":"first","z":"last"},"table":"orders"}],"instructions":"","savedQueries":[]})");
}

// The data model is passed on unfiltered: no table is annotated here, and the model still arrives
// complete.
TEST(SourceContextView, TheWholeDataModel) {
  dynamo::context_store::ConnectionContext context;
  context.instructions = "use gsi1";
  dynamo::onetable::OneTableModel model;
  model.format = "onetable:1.1.0";
  // The second index has no sort key, which the JSON below shows as null rather than as a missing
  // member.
  model.indexes = {{"primary", "pk", "sk"}, {"other", "x", std::nullopt}};
  model.entities = {{"User", {{"pk", "user#${id}"}}}};
  context.onetable = model;
  auto view = source_context_view(context, {}, false);
  ASSERT_TRUE(view.onetable.has_value());
  EXPECT_EQ(*view.onetable, model);
  // The version was never set and is written as an empty string. The empty table and query lists
  // are written as [] too.
  EXPECT_EQ(common::json::to_string(data::to_json(view)),
            R"({"annotatedTables":[],"instructions":"use gsi1","onetable":{"entities":[{"keyTemplates":[{"field":"pk","value":"user#${id}"}],"name":"User"}],)"
            R"("format":"onetable:1.1.0","indexes":[{"hash":"pk","name":"primary","sort":"sk"},{"hash":"x","name":"other","sort":null}],"version":""},)"
            R"("savedQueries":[]})");
}

}  // namespace
}  // namespace quorvane::mcp::sources
