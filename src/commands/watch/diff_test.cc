/*
 * Pins the exact results of change detection with tables of inputs and expected outputs. The tests
 * build on each other: composite keys and canonical text come first, then the hash of that text,
 * then maps and diffs made from both. The reliability tests check which values count as timestamps
 * and how they decide the level for a page that was cut off. The hash test runs a shell command,
 * so it needs `printf` and `sha256sum` on the machine.
 */
#include "src/commands/watch/diff.h"

#include <gtest/gtest.h>

#include "src/aws/test_support.h"

namespace quorvane::commands::watch {
namespace {

using nlohmann::json;

TEST(WatchKeys, CompositeKeysFromKeyAttributes) {
  struct Case {
    json item;
    std::optional<std::string> sk;
    std::string key;
  };
  // A missing sort key still leaves the separator, as in "user#1||", while one that is present but
  // null is written out as "null". The number 7 and the text "7" give the same characters, so a
  // key does not tell types apart. An array or a bare string has no attributes and yields empty
  // parts, not an error.
  const Case cases[] = {
      {{{"pk", "user#1"}, {"sk", 42}}, "sk", "user#1||42"},
      {{{"pk", "user#1"}}, "sk", "user#1||"},
      {{{"pk", "user#1"}, {"sk", 42}}, std::nullopt, "user#1"},
      {{{"pk", 7}, {"sk", "7"}}, "sk", "7||7"},
      {{{"pk", "a"}, {"sk", 1.5}}, "sk", "a||1.5"},
      {{{"pk", json{{"z", 1}, {"a", "x"}}}, {"sk", true}}, "sk", R"({"a":"x","z":1}||true)"},
      {{{"pk", json::array({1, "b"})}, {"sk", nullptr}}, "sk", R"([1,"b"]||null)"},
      {{{"sk", "s"}}, "sk", "||s"},
      {json::array({"pk"}), "sk", "||"},
      {"pk", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_composite_key(c.item, "pk", c.sk), c.key) << c.item.dump();
  }
  // A string key stands as its raw characters, quotes and all.
  EXPECT_EQ(stable_value_string("a \"q\"\n"), "a \"q\"\n");
}

TEST(WatchHashes, CanonicalTexts) {
  struct Case {
    json value;
    std::string text;
  };
  // Numbers keep their kind: 2.0 does not shrink to 2, and the largest unsigned 64-bit value keeps
  // its digits instead of passing through a double. Nested objects are sorted too, but array
  // elements stay in place.
  const Case cases[] = {
      {{{"b", 1}, {"a", "xy"}}, R"({"a":"xy","b":1})"},
      {{{"q", "say \"hi\" \\o/"}}, R"({"q":"say \"hi\" \\o/"})"},
      // Only quotes and backslashes are escaped: control and non-ASCII characters stay raw.
      {{{"t", "line\nbreak\ttab é 漢"}}, "{\"t\":\"line\nbreak\ttab é 漢\"}"},
      {{{"n", nullptr}, {"f", false}, {"t", true}}, R"({"f":false,"n":null,"t":true})"},
      {{{"i", -42}, {"u", 18446744073709551615ull}, {"d", 1.5}, {"w", 2.0}},
       R"({"d":1.5,"i":-42,"u":18446744073709551615,"w":2.0})"},
      {json::array({json::array(), json::object(), "x", 3}), R"([[],{},"x",3])"},
      {{{"outer", {{"z", 1}, {"a", {{"y", 2}, {"b", 3}}}}}}, R"({"outer":{"a":{"b":3,"y":2},"z":1}})"},
      // Member names sort byte by byte: upper case before lower case, "é" after "z".
      {{{"é", 1}, {"z", 2}, {"Z", 3}}, "{\"Z\":3,\"z\":2,\"é\":1}"},
  };
  for (const auto& c : cases) EXPECT_EQ(stable_serialize(c.value), c.text) << c.value.dump();
}

TEST(WatchHashes, HashIsTheSha256OfTheCanonicalText) {
  const json item = {{"b", 1}, {"a", "xy"}};
  // `printf '%s'` adds no newline, which would change the digest. `sha256sum` prints a file name
  // after it, hence the first 64 characters.
  auto [status, out] = aws::testing::run_command("printf '%s' '{\"a\":\"xy\",\"b\":1}' | sha256sum");
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(hash_item(item), out.substr(0, 64));
  EXPECT_EQ(hash_item(item), "dde6ae05fee04d38c746a845d554d5a2c2e4532335a2e1caac0f72a576fc1853");

  // The order in which attributes arrive does not matter; any change of content does.
  EXPECT_EQ(hash_item(json::parse(R"({"a":"xy","b":1})")), hash_item(json::parse(R"({"b":1,"a":"xy"})")));
  const std::string base = hash_item(item);
  // A changed value, a changed type (1 against "1"), an added null and a missing member. An
  // attribute set to null must differ from one that is absent.
  for (const json& other : {json{{"b", 2}, {"a", "xy"}}, json{{"b", "1"}, {"a", "xy"}},
                            json{{"b", 1}, {"a", "xy"}, {"c", nullptr}}, json{{"a", "xy"}}}) {
    EXPECT_NE(hash_item(other), base) << other.dump();
  }
  // A quote inside a value cannot pass for a second member.
  EXPECT_NE(stable_serialize(json{{"a", "x\",\"b\":\"y"}}), stable_serialize(json{{"a", "x"}, {"b", "y"}}));
}

std::string h(const json& item) { return hash_item(item); }

TEST(WatchDiff, MapsAndComparisons) {
  const json k1 = {{"pk", "k1"}, {"v", 1}}, k1_changed = {{"pk", "k1"}, {"v", 2}};
  const json k2 = {{"pk", "k2"}}, k3 = {{"pk", "k3"}};

  // A later item with the same key replaces the earlier one.
  const std::vector<json> dupes = {{{"pk", "a"}, {"v", 1}}, {{"pk", "a"}, {"v", 2}}};
  HashMap m = build_hash_map(dupes, "pk", std::nullopt);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m.at("a"), h(dupes[1]));
  // Two items share one key, so the diff must list it once, with the item whose hash is in the
  // map: the later one, with v 2.
  DiffResult fresh = diff_hash_maps({}, m, dupes, "pk", std::nullopt);
  ASSERT_EQ(fresh.new_items.size(), 1u);
  EXPECT_EQ(fresh.new_items[0], dupes[1]);

  // Against this baseline k1 has another hash, k3 is unknown and k2 no longer appears, which makes
  // the total of 3. Removals are reported as keys because the baseline holds hashes, not items.
  const HashMap previous = {{"k1", h(k1)}, {"k2", h(k2)}};
  const std::vector<json> items = {k1_changed, k3};
  DiffResult d = diff_hash_maps(previous, build_hash_map(items, "pk", std::nullopt), items, "pk", std::nullopt);
  EXPECT_EQ(d.changed_items, std::vector<json>{k1_changed});
  EXPECT_EQ(d.new_items, std::vector<json>{k3});
  EXPECT_EQ(d.removed_keys, std::vector<std::string>{"k2"});
  EXPECT_EQ(d.total_changes, 3u);

  const std::vector<json> same = {k1, k2};
  DiffResult none = diff_hash_maps(previous, build_hash_map(same, "pk", std::nullopt), same, "pk", std::nullopt);
  EXPECT_EQ(none, DiffResult{});

  // Everything is new against an empty baseline; everything gone against an empty result.
  EXPECT_EQ(diff_hash_maps({}, previous, same, "pk", std::nullopt).new_items.size(), 2u);
  DiffResult gone = diff_hash_maps(previous, {}, {}, "pk", std::nullopt);
  EXPECT_EQ(gone.removed_keys.size(), 2u);
  EXPECT_EQ(gone.total_changes, 2u);
}

TEST(WatchReliability, TimestampLikeValues) {
  struct Case {
    json value;
    bool like;
  };
  // Strings are judged by shape, not as calendar dates: ten dashes pass, and so do 29 zeros after
  // the "T". Numbers are judged by size with the sign ignored, from 946684800 to 4102444800 or a
  // thousand times that, ends included. A fraction does not push seconds over the end:
  // 4102444800.9 passes, 4102444801 fails. 5e20 is beyond 64-bit integers and must simply be
  // false.
  const Case cases[] = {
      {"2024-01-31", true},
      {"----------", true},
      {"2024-01-31T", false},  // 11 bytes: neither a date nor a date and time
      {"2024/01/31", false},
      {"2024-01-3a", false},
      {"20240131", false},
      {"2024-01-31T10:00:00Z", true},
      {"2024-01-31 10:00:00", true},
      {"2024-01-31x10:00:00", false},
      {"  2024-01-31\n", true},
      {"\xC2\xA0" "2024-01-31" "\xE3\x80\x80", true},  // Unicode white space is trimmed too
      {std::string(41, '-'), false},
      {"2024-01-31T" + std::string(29, '0'), true},  // 40 bytes
      {"abc", false},
      {946684800, true},
      {946684799, false},
      {4102444800, true},
      {4102444801, false},
      {-946684800, true},
      {1700000000000, true},
      {946684800000, true},
      {4102444800001, false},
      {946684800.5, true},       // seconds with a fraction
      {946684800000.5, false},   // milliseconds with a fraction
      {4102444800.9, true},
      {18446744073709551615ull, false},
      {5e20, false},
      {true, false},
      {nullptr, false},
      {json::array({946684800}), false},
      {json{{"t", 946684800}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_timestamp_like(c.value), c.like) << c.value.dump();
}

TEST(WatchReliability, Assessment) {
  // Four of the first five values are timestamp-like, which is enough; the sixth lies outside the
  // sample, as its text says.
  const std::vector<json> mixed = {{{"sk", 946684800}},
                                   {{"sk", "2024-01-31T10:00:00Z"}},
                                   {{"sk", "2024-01-31"}},
                                   {{"sk", 4102444800000}},
                                   {{"sk", "abc"}},
                                   {{"sk", "not looked at"}}};
  const std::vector<json> two_of_five = {{{"sk", 946684800}}, {{"sk", "2024-01-31"}}, {{"sk", "a"}},
                                         {{"sk", "b"}},       {{}},                     {{"sk", 1700000000}}};
  // Spelled out with the sort key name already inserted, not built from the header's constants, so
  // a change of wording fails here.
  const std::string conditional =
      "Results exceed the limit, but querying in descending order on a timestamp sort key (sk). New items "
      "will be detected reliably, but modifications to items beyond the visible window may be missed.";
  const std::string unreliable =
      "Results exceed the limit. Items beyond the limit are not monitored, so changes may be missed. "
      "Consider increasing the watch limit or narrowing your query.";
  const std::string reliable = "All query results fit within the limit.";
  struct Case {
    bool has_more, ascending;
    std::optional<std::string> sk;
    std::vector<json> items;
    ReliabilityLevel level;
    std::string reason;
  };
  // A result that fits is Reliable whatever the direction or values. Once it is cut off,
  // Conditional needs descending order, a sort key name and enough timestamp-like values, and the
  // Unreliable rows each lack one of these. Two matches of three suffice, one of two does not.
  const Case cases[] = {
      {false, true, std::nullopt, {}, ReliabilityLevel::Reliable, reliable},
      {false, false, "sk", two_of_five, ReliabilityLevel::Reliable, reliable},
      {true, false, "sk", mixed, ReliabilityLevel::Conditional, conditional},
      {true, true, "sk", mixed, ReliabilityLevel::Unreliable, unreliable},
      {true, false, "sk", two_of_five, ReliabilityLevel::Unreliable, unreliable},
      {true, false, std::nullopt, mixed, ReliabilityLevel::Unreliable, unreliable},
      {true, false, "sk", {}, ReliabilityLevel::Unreliable, unreliable},
      // At least 1 of 1 and 2 of 3.
      {true, false, "sk", {{{"sk", 946684800}}}, ReliabilityLevel::Conditional, conditional},
      {true, false, "sk", {{{"sk", 946684800}}, {{"sk", "x"}}, {{"sk", 946684800}}}, ReliabilityLevel::Conditional,
       conditional},
      {true, false, "sk", {{{"sk", 946684800}}, {{"sk", "x"}}}, ReliabilityLevel::Unreliable, unreliable},
  };
  for (const auto& c : cases) {
    auto [level, reason] = assess_reliability(c.has_more, c.ascending, c.sk, c.items);
    EXPECT_EQ(level, c.level) << json(c.items).dump();
    EXPECT_EQ(reason, c.reason);
  }
}

}  // namespace
}  // namespace quorvane::commands::watch
