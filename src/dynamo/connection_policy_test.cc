// Reading stored connection policies strictly, upserting one, and listing the exposed ids.
#include "src/dynamo/connection_policy.h"

#include <gtest/gtest.h>

namespace quorvane::dynamo::connection_policy {
namespace {

Value parse(const std::string& text) { return Value::parse(text); }

// Reading is all or nothing. Member order and the extra "note" do not matter, and an array is read
// by position: kind, mcpExposed, access, exposeAllTables. A missing member, an unknown enum name,
// a null or string in place of a bool, or an array of three or five elements yields nothing.
TEST(ConnectionPolicyTest, OnlyWholeRecordsAreReadable) {
  // Differs from the default in all four members, so a reader that left one at its default would
  // fail.
  ConnectionPolicy rw{ConnectionKind::Local, true, Access::ReadWrite, true};
  struct Case {
    std::string stored;
    std::optional<ConnectionPolicy> expected;
  };
  const std::vector<Case> cases = {
      {R"({"kind":"local","mcpExposed":true,"access":"readWrite","exposeAllTables":true})", rw},
      {R"({"exposeAllTables":true,"access":"readWrite","mcpExposed":true,"kind":"local","note":1})", rw},
      {R"(["local",true,"readWrite",true])", rw},
      {R"({"kind":"local","mcpExposed":true,"access":"readWrite"})", std::nullopt},
      {R"({"kind":"gcp","mcpExposed":true,"access":"readWrite","exposeAllTables":true})", std::nullopt},
      {R"({"kind":"aws","mcpExposed":true,"access":"admin","exposeAllTables":true})", std::nullopt},
      {R"({"kind":"aws","mcpExposed":"yes","access":"readOnly","exposeAllTables":true})", std::nullopt},
      {R"({"kind":"aws","mcpExposed":null,"access":"readOnly","exposeAllTables":true})", std::nullopt},
      {R"(["local",true,"readWrite"])", std::nullopt},
      {R"(["local",true,"readWrite",true,5])", std::nullopt},
      {R"("aws")", std::nullopt},
      {R"(null)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_policy(parse(c.stored)), c.expected) << c.stored;
}

TEST(ConnectionPolicyTest, LookupFallsBackToTheDefault) {
  const ConnectionPolicy def{};
  EXPECT_EQ(default_policy(), (ConnectionPolicy{ConnectionKind::Aws, false, Access::ReadOnly, false}));
  // Differs from the default in kind and mcpExposed, so a fallback cannot pass for a real read.
  const std::string good = R"({"kind":"local","mcpExposed":true,"access":"readOnly","exposeAllTables":false})";
  struct Case {
    std::optional<std::string> stored;
    ConnectionPolicy expected;
  };
  // The "other" row checks that a good policy does not leak to another id. The "prod" row without
  // exposeAllTables must give the whole default, not a mix that keeps "local" and true.
  const std::vector<Case> cases = {
      {std::nullopt, def},
      {R"([])", def},
      {R"("x")", def},
      {R"({})", def},
      {R"({"other":)" + good + "}", def},
      {R"({"prod":{"kind":"local","mcpExposed":true,"access":"readOnly"}})", def},
      {R"({"prod":)" + good + "}", ConnectionPolicy{ConnectionKind::Local, true, Access::ReadOnly, false}},
  };
  for (const auto& c : cases) {
    std::optional<Value> stored;
    if (c.stored) stored = parse(*c.stored);
    EXPECT_EQ(policy_from_store(stored, "prod"), c.expected) << c.stored.value_or("<absent>");
  }
}

// The "dev" member is no readable policy, yet it must survive. The old "prod" is replaced whole,
// not merged.
TEST(ConnectionPolicyTest, UpsertKeepsOtherMembersVerbatimAndReplacesNonObjects) {
  ConnectionPolicy p{ConnectionKind::Aws, true, Access::ReadWrite, false};
  auto out = upsert_policy(parse(R"({"dev":{"odd":1},"prod":{"kind":"aws"}})"), "prod", p);
  EXPECT_EQ(out.dump(), R"({"dev":{"odd":1},"prod":{"access":"readWrite","exposeAllTables":false,"kind":"aws","mcpExposed":true}})");
  for (const auto& stored : {std::optional<Value>{}, std::optional<Value>(parse(R"([1,2])")), std::optional<Value>(parse("7"))}) {
    EXPECT_EQ(upsert_policy(stored, "x", p).dump(),
              R"({"x":{"access":"readWrite","exposeAllTables":false,"kind":"aws","mcpExposed":true}})");
  }
}

TEST(ConnectionPolicyTest, ExposedIdsAreReadableExposedAndByteSorted) {
  const std::string on = R"({"kind":"aws","mcpExposed":true,"access":"readOnly","exposeAllTables":false})";
  const std::string off = R"({"kind":"aws","mcpExposed":false,"access":"readOnly","exposeAllTables":false})";
  // Says it is exposed but lacks exposeAllTables, so it is unreadable and must not be listed.
  const std::string broken = R"({"kind":"aws","mcpExposed":true,"access":"readOnly"})";
  auto stored = parse(R"({"prod":)" + on + R"(,"localdb:x":)" + on + R"(,"dev":)" + on + R"(,"Zeta":)" + on +
                      R"(,"\u00e9t\u00e9":)" + on + R"(,"off":)" + off + R"(,"broken":)" + broken + "}");
  // Byte order puts "Zeta" (0x5a) before "dev" (0x64) and the accented id (0xc3) last. Comparing
  // signed chars would put that one first.
  EXPECT_EQ(exposed_connection_ids(stored),
            (std::vector<std::string>{"Zeta", "dev", "localdb:x", "prod", "\xc3\xa9t\xc3\xa9"}));
  EXPECT_TRUE(exposed_connection_ids(std::nullopt).empty());
  // An array has no ids, even when it holds an exposed policy.
  EXPECT_TRUE(exposed_connection_ids(parse("[" + on + "]")).empty());
}

}  // namespace
}  // namespace quorvane::dynamo::connection_policy
