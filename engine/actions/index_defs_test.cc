// Index definitions from stored metadata texts, the key-schema lookup by name, and the
// projected index item of each projection type.
#include "engine/actions/index_defs.h"

#include <gtest/gtest.h>

#include <set>

namespace tessaloy::actions {
namespace {

using types::AttributeValue;
using types::Item;
using types::ProjectionType;

// The table always has hash key A and range key B; only the two index texts vary. Leaving out
// `lsis` gives a table without local definitions.
storage::TableMetadata meta_with(std::optional<std::string> gsis, std::optional<std::string> lsis = std::nullopt) {
  storage::TableMetadata m;
  m.table_name = "T";
  m.key_schema = R"([{"AttributeName":"A","KeyType":"HASH"},{"AttributeName":"B","KeyType":"RANGE"}])";
  m.attribute_definitions = R"([{"AttributeName":"A","AttributeType":"S"},{"AttributeName":"B","AttributeType":"S"}])";
  m.gsi_definitions = std::move(gsis);
  m.lsi_definitions = std::move(lsis);
  return m;
}

// ByC has an empty projection and no range key, which exercises the defaults. ByDE lists RANGE
// before HASH and its non-key names as Z, Y, so a reader that relied on element order or sorted
// the names would be caught.
constexpr const char* kTwoGsis =
    R"([{"IndexName":"ByC","KeySchema":[{"AttributeName":"C","KeyType":"HASH"}],"Projection":{}},)"
    R"({"IndexName":"ByDE","KeySchema":[{"AttributeName":"E","KeyType":"RANGE"},{"AttributeName":"D","KeyType":"HASH"}],)"
    R"("Projection":{"ProjectionType":"INCLUDE","NonKeyAttributes":["Z","Y"]}}])";

TEST(IndexDefs, StoredGlobalDefinitionsBecomeFlatDefsInStoredOrder) {
  auto defs = gsi::parse_gsi_defs(meta_with(kTwoGsis));
  ASSERT_TRUE(defs) << defs.error();
  // Asserted rather than expected, because the indexing below would run past the end of a shorter
  // list.
  ASSERT_EQ(defs->size(), 2u);
  // No ProjectionType stored: ALL; no NonKeyAttributes stored: absent.
  EXPECT_EQ((*defs)[0], (IndexDef{"ByC", "C", std::nullopt, std::nullopt, ProjectionType::ALL}));
  // RANGE listed before HASH reads the same as the usual order.
  EXPECT_EQ((*defs)[1], (IndexDef{"ByDE", "D", "E", std::vector<std::string>{"Z", "Y"}, ProjectionType::INCLUDE}));
}

// Covers both ways a table can have no indexes: no text at all, and a text holding an empty array.
// Each must succeed with an empty list.
TEST(IndexDefs, AbsentOrEmptyListsGiveNoDefinitions) {
  for (const auto& text : {std::optional<std::string>{}, std::optional<std::string>{"[]"}}) {
    auto g = gsi::parse_gsi_defs(meta_with(text, text));
    ASSERT_TRUE(g) << g.error();
    EXPECT_TRUE(g->empty());
    auto l = lsi::parse_lsi_defs(meta_with(text, text));
    ASSERT_TRUE(l) << l.error();
    EXPECT_TRUE(l->empty());
  }
}

// Each text goes through both kinds, since the reader's description must be the same and only the
// head, GSI or LSI, may differ. The columns count from the start of the text: in the third case
// column 18 is the brace that closes the object without a KeySchema, and in the fourth column 4 is
// the stray x.
TEST(IndexDefs, UnreadableStoredTextsAreInternalErrorsWithTheReadersDescription) {
  struct Case {
    std::string text;
    std::string description;  // the reader's, as it follows each kind's head
  };
  const std::vector<Case> cases = {
      {"not json", "expected ident at line 1 column 2"},
      {R"({"IndexName":"X"})", "invalid type: map, expected a sequence at line 1 column 0"},
      {R"([{"IndexName":"X"}])", "missing field `KeySchema` at line 1 column 18"},
      {"[] x", "trailing characters at line 1 column 4"},
  };
  for (const auto& c : cases) {
    auto g = gsi::parse_gsi_defs(meta_with(c.text));
    ASSERT_FALSE(g) << c.text;
    EXPECT_EQ(g.error().kind(), errors::ErrorKind::InternalServerError);
    EXPECT_EQ(g.error().message(), "Bad GSI JSON: " + c.description);
    // The global text is left absent here, so the error can only come from the local one.
    auto l = lsi::parse_lsi_defs(meta_with(std::nullopt, c.text));
    ASSERT_FALSE(l) << c.text;
    EXPECT_EQ(l.error().kind(), errors::ErrorKind::InternalServerError);
    EXPECT_EQ(l.error().message(), "Bad LSI JSON: " + c.description);
  }
}

// The sound definition comes first, so a parse that returned what it had gathered before the
// failure would show up as a success holding Good. The same text serves both kinds, and only the
// error text tells them apart.
TEST(IndexDefs, ADefinitionWithoutHashKeyFailsTheWholeParse) {
  const std::string text =
      R"([{"IndexName":"Good","KeySchema":[{"AttributeName":"C","KeyType":"HASH"}],"Projection":{}},)"
      R"({"IndexName":"Bad","KeySchema":[{"AttributeName":"D","KeyType":"RANGE"}],"Projection":{}}])";
  auto g = gsi::parse_gsi_defs(meta_with(text));
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error(), TessaloyError::internal_server_error("GSI missing HASH key"));
  auto l = lsi::parse_lsi_defs(meta_with(std::nullopt, text));
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error(), TessaloyError::internal_server_error("LSI missing HASH key"));
}

TEST(IndexDefs, KeySchemaByNameLooksOnlyAtItsKindAndMatchesBytes) {
  const std::string lsis =
      R"([{"IndexName":"Local","KeySchema":[{"AttributeName":"A","KeyType":"HASH"},)"
      R"({"AttributeName":"L","KeyType":"RANGE"}],"Projection":{"ProjectionType":"KEYS_ONLY"}}])";
  auto meta = meta_with(kTwoGsis, lsis);

  // ByDE is stored with its RANGE element first, yet the pair comes back as hash D, then range E.
  auto by_de = gsi::parse_gsi_key_schema(meta, "ByDE");
  ASSERT_TRUE(by_de) << by_de.error();
  EXPECT_EQ(*by_de, (IndexKeySchema{"D", "E"}));
  auto by_c = gsi::parse_gsi_key_schema(meta, "ByC");
  ASSERT_TRUE(by_c) << by_c.error();
  EXPECT_EQ(*by_c, (IndexKeySchema{"C", std::nullopt}));
  auto local = lsi::parse_lsi_key_schema(meta, "Local");
  ASSERT_TRUE(local) << local.error();
  EXPECT_EQ(*local, (IndexKeySchema{"A", "L"}));

  struct Miss {
    bool global;
    std::string name;
  };
  // The misses are, in order: a local name asked of the global indexes, a global name asked of the
  // local ones, a different letter case, a trailing space, and an empty name. The message repeats
  // the requested name unchanged, including the space.
  for (const auto& m : std::vector<Miss>{{true, "Local"}, {false, "ByC"}, {true, "byc"}, {true, "ByC "}, {false, ""}}) {
    auto r = m.global ? gsi::parse_gsi_key_schema(meta, m.name) : lsi::parse_lsi_key_schema(meta, m.name);
    ASSERT_FALSE(r) << m.name;
    EXPECT_EQ(r.error(), TessaloyError::validation("The table does not have the specified index: " + m.name));
  }

  // A damaged text is reported as such, not as a missing index.
  auto bad = gsi::parse_gsi_key_schema(meta_with("{"), "ByC");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), errors::ErrorKind::InternalServerError);
  // rfind with start position 0 can only match at the beginning, so this is a prefix test. The
  // reader's own wording after the head is left open.
  EXPECT_EQ(bad.error().message().rfind("Bad GSI JSON: ", 0), 0u);
}

TEST(IndexDefs, FindByNameTakesTheFirstExactMatch) {
  auto def = [](std::string name, std::string hash) {
    IndexDef d;
    d.index_name = std::move(name);
    d.hash_key = std::move(hash);
    return d;
  };
  std::vector<IndexDef> defs = {def("I", "X"), def("i", "Y"), def("I", "Z")};
  ASSERT_NE(find_index_def(defs, "I"), nullptr);
  EXPECT_EQ(find_index_def(defs, "I")->hash_key, "X");
  EXPECT_EQ(find_index_def(defs, "i")->hash_key, "Y");
  EXPECT_EQ(find_index_def(defs, "J"), nullptr);
}

// Reduces an item to its attribute names, so the expected sets below can be compared without
// regard to values or to the item's own order.
std::set<std::string> names(const Item& item) {
  std::set<std::string> out;
  for (const auto& [k, v] : item) out.insert(k);
  return out;
}

// A and B are the table's keys and C and D usually the index's, while E and G are plain
// attributes. F is listed for projection but no item has it, so it must be passed over without an
// error.
TEST(IndexDefs, ProjectedItemsKeepOnlyWhatTheProjectionNames) {
  const Item full = {{"A", AttributeValue::s("a")}, {"B", AttributeValue::s("b")}, {"C", AttributeValue::s("c")},
                     {"D", AttributeValue::n("4")}, {"E", AttributeValue::s("e")}, {"G", AttributeValue::boolean(true)}};
  Item without_d = full;
  without_d.erase("D");
  const std::vector<std::string> e_and_f = {"E", "F"};

  struct Case {
    std::string label;
    IndexDef def;
    Item item;
    std::optional<std::string> table_range;
    std::set<std::string> expected;
  };
  // In the case of listed names that are keys, the table has no range key and the index only hash
  // key C. A comes in as table key, C as index key, and the list A, C, G then adds just G. B stays
  // out although the item has it, because nothing names it.
  const std::vector<Case> cases = {
      {"all", {"I", "C", "D", std::nullopt, ProjectionType::ALL}, full, "B", names(full)},
      {"keys only", {"I", "C", "D", std::nullopt, ProjectionType::KEYS_ONLY}, full, "B", {"A", "B", "C", "D"}},
      {"keys only ignores stored non-key names", {"I", "C", "D", e_and_f, ProjectionType::KEYS_ONLY}, full, "B",
       {"A", "B", "C", "D"}},
      {"include E and F without F", {"I", "C", "D", e_and_f, ProjectionType::INCLUDE}, full, "B",
       {"A", "B", "C", "D", "E"}},
      {"include without list", {"I", "C", "D", std::nullopt, ProjectionType::INCLUDE}, full, "B",
       {"A", "B", "C", "D"}},
      {"include with index sort key absent", {"I", "C", "D", e_and_f, ProjectionType::INCLUDE}, without_d, "B",
       {"A", "B", "C", "E"}},
      {"index hash is the table hash", {"I", "A", "C", std::nullopt, ProjectionType::KEYS_ONLY}, full, "B",
       {"A", "B", "C"}},
      {"listed name that is a key", {"I", "C", std::nullopt, std::vector<std::string>{"A", "C", "G"},
                                     ProjectionType::INCLUDE},
       full, std::nullopt, {"A", "C", "G"}},
      {"table without sort key", {"I", "C", "D", std::nullopt, ProjectionType::KEYS_ONLY}, full, std::nullopt,
       {"A", "C", "D"}},
      {"empty item, all", {"I", "C", "D", std::nullopt, ProjectionType::ALL}, {}, "B", {}},
      {"empty item, include", {"I", "C", "D", e_and_f, ProjectionType::INCLUDE}, {}, "B", {}},
  };
  for (const auto& c : cases) {
    // Kept to show afterwards that building the projection did not alter its input.
    const Item before = c.item;
    Item projected = gsi::build_index_item(c.def, c.item, "A", c.table_range);
    EXPECT_EQ(names(projected), c.expected) << c.label;
    // The set comparison above looks at names only, so each value is compared here with the
    // input's value under the same name.
    for (const auto& [k, v] : projected) EXPECT_EQ(v, c.item.at(k)) << c.label << " " << k;
    EXPECT_EQ(c.item, before) << c.label;
  }
}

}  // namespace
}  // namespace tessaloy::actions
