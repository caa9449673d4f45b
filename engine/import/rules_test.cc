/*
 * Tests the import rules from TOML text to rewritten items: loading and validating a rules file,
 * parsing attribute paths, producing a single replacement value, and applying a rule list to whole
 * items. The loading, path and replacement tests run tables of inputs against expected results or
 * error texts. The item tests go through AnonymiseRun, which keeps its rules, consistency map and
 * warnings from one item to the next. The order of apply calls within a test therefore matters,
 * because later items meet the state that earlier ones left.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/import/anonymise.h"
#include "engine/import/config.h"
#include "engine/import/consistency.h"
#include "engine/import/test_files.h"

namespace tessaloy::import {
namespace {

using types::AttributeValue;

// Each call writes its text into a fresh TempTree, and t stays alive until load_and_validate has
// returned, so the file is there for the whole read.
common::Result<config::LoadedRules> load(const std::string& toml) {
  testing::TempTree t;
  return config::load_and_validate(t.write("rules.toml", toml));
}

// The three environment variables stand for the states a salt can be in: set, set but empty, and
// unset. An empty salt still loads while an unset one is an error, so the loader has to tell the
// two apart. The unsetenv call rules out a value inherited from the process that started the test.
TEST(RulesFile, FaultsAreReportedWithTheirMessages) {
  ::setenv("IMPORT_TEST_SALT", "pepper", 1);
  ::setenv("IMPORT_TEST_EMPTY_SALT", "", 1);
  ::unsetenv("IMPORT_TEST_UNSET_SALT");
  const std::string ok = "[[rules]]\nmatch = \"attribute_exists(a)\"\npath = \"a\"\n";
  struct Case {
    std::string toml;
    std::string message;  // empty: loads
  } cases[] = {
      {"", ""},
      {ok + "action = { type = \"redact\" }\n", ""},
      {ok + "action = { type = \"hash\", salt_env = \"IMPORT_TEST_EMPTY_SALT\" }\n", ""},
      {ok + "action = { type = \"mask\", mask_char = \"é\" }\n", ""},
      {ok + "[rules.action]\ntype = \"null\"\nextra = 1\n", ""},
      {ok + "action = { type = \"Redact\" }\n",
       "TOML parse error at line 4, column 19\n  |\n4 | action = { type = \"Redact\" }\n  |                   ^\n"
       "unknown variant `Redact`, expected one of `fake`, `mask`, `hash`, `redact`, `null`\n"},
      {"[[rules]]\nmatch = \"a\"\naction = { type = \"null\" }\n",
       "TOML parse error at line 1, column 1\n  |\n1 | [[rules]]\n  | ^\nmissing field `path`\n"},
      {ok + "action = { type = \"fake\" }\n",
       "TOML parse error at line 4, column 10\n  |\n4 | action = { type = \"fake\" }\n  |          ^\n"
       "missing field `generator`\n"},
      {"[consistency]\nother = 1\n",
       "TOML parse error at line 1, column 1\n  |\n1 | [consistency]\n  | ^\nmissing field `fields`\n"},
      {"a = 1\na = 2\n", "TOML parse error at line 2"},
      {ok + "action = { type = \"mask\", keep_last = -1 }\n", "invalid value: integer `-1`, expected u64"},
      {"[rules]\nmatch = \"x\"\n", "invalid type: map, expected a sequence"},
      {ok + "action = { type = \"fake\", generator = \"Name\" }\n",
       "Rule 1: unknown generator 'Name'. Valid generators: safe_email, name, phone_number, address, "
       "company_name, sentence, word, first_name, last_name"},
      {ok + "action = { type = \"mask\", mask_char = \"\" }\n", "Rule 1: mask_char must not be empty"},
      {ok + "action = { type = \"mask\", mask_char = \"ab\" }\n", "Rule 1: mask_char must be a single character"},
      {ok + "action = { type = \"hash\" }\n",
       "Rule 1: salt_env is required for hash actions. SHA-256 without a salt is trivially reversible via "
       "rainbow tables. Set salt_env to an environment variable containing a secret salt value."},
      {ok + "action = { type = \"hash\", salt_env = \"IMPORT_TEST_UNSET_SALT\" }\n",
       "Rule 1: environment variable 'IMPORT_TEST_UNSET_SALT' not set (required for hash salt)"},
      {ok + "action = { type = \"null\" }\n" + ok + "action = { type = \"null\" }\n" +
           "[[rules]]\nmatch = \"a = \"\npath = \"a\"\naction = { type = \"null\" }\n",
       "Rule 3: invalid match expression 'a = ': "},
      {"[[rules]]\nmatch = \"attribute_exists(a)\"\npath = \"a..b\"\naction = { type = \"null\" }\n",
       "Rule 1: invalid path 'a..b': empty path segment"},
  };
  for (const auto& c : cases) {
    auto r = load(c.toml);
    if (c.message.empty()) {
      EXPECT_TRUE(r) << c.toml << "\n" << (r ? "" : r.error());
      continue;
    }
    // Must stop the test on failure, since r.error() below has a meaning only for a failed load.
    ASSERT_FALSE(r) << c.toml;
    const std::string& got = r.error();
    // Validation errors must begin with the expected text, including the rule number, which counts
    // from 1. What follows is left open, as with the parser detail after "Rule 3: invalid match
    // expression 'a = ': ". TOML errors may hold the expected text anywhere, but must begin with
    // the common prefix.
    if (c.message.rfind("Rule ", 0) == 0) {
      EXPECT_EQ(got.rfind(c.message, 0), 0u) << got;
    } else {
      EXPECT_NE(got.find(c.message), std::string::npos) << got;
      EXPECT_EQ(got.rfind("Failed to parse TOML config: ", 0), 0u) << got;
    }
  }
  // The salt is resolved during loading: the action holds the variable's value, pepper, and not
  // the variable's name.
  auto salted = load(ok + "action = { type = \"hash\", salt_env = \"IMPORT_TEST_SALT\" }\n");
  ASSERT_TRUE(salted);
  EXPECT_EQ(std::get<config::HashAction>(salted->rules[0].action).salt, "pepper");
  // With mask_char and keep_last left out of the file, loading fills in an asterisk and 4.
  auto masked = load(ok + "action = { type = \"mask\" }\n");
  ASSERT_TRUE(masked);
  const auto& m = std::get<config::MaskAction>(masked->rules[0].action);
  EXPECT_EQ(m.mask_char, "*");
  EXPECT_EQ(m.keep_last, 4u);
}

TEST(RulesFile, PathGrammar) {
  using expressions::PathElement;
  // A case with steps must parse to exactly those steps, and one without must fail with exactly
  // the given error. An index may carry a plus sign, so [+2] is index 2, while text after a
  // closing bracket adds no step. The last index, 18446744073709551616, is 2 to the power 64, one
  // more than an unsigned 64-bit integer can hold.
  struct Case {
    std::string path;
    std::optional<expressions::Path> steps;
    std::string error;
  } cases[] = {
      {"contact.phones[0]", expressions::Path{PathElement::attribute("contact"), PathElement::attribute("phones"), PathElement::index(0)}, ""},
      {"a[1][+2]", expressions::Path{PathElement::attribute("a"), PathElement::index(1), PathElement::index(2)}, ""},
      {"a[1]tail", expressions::Path{PathElement::attribute("a"), PathElement::index(1)}, ""},
      {"[3]", expressions::Path{PathElement::index(3)}, ""},
      {"", std::nullopt, "empty path"},
      {".a", std::nullopt, "empty path segment"},
      {"a[1", std::nullopt, "unclosed bracket in path: a[1"},
      {"a[]", std::nullopt, "invalid array index in path: a[]"},
      {"a[-1]", std::nullopt, "invalid array index in path: a[-1]"},
      {"a[x]", std::nullopt, "invalid array index in path: a[x]"},
      {"a[18446744073709551616]", std::nullopt, "invalid array index in path: a[18446744073709551616]"},
  };
  for (const auto& c : cases) {
    auto r = config::parse_path(c.path);
    if (c.steps) {
      ASSERT_TRUE(r) << c.path;
      EXPECT_EQ(*r, *c.steps) << c.path;
    } else {
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(Anonymise, ReplacementValues) {
  // keep_last counts characters, not bytes: añbcd is five characters in six bytes, and with
  // keep_last 2 it becomes three mask characters followed by cd. Strings and numbers no longer
  // than keep_last come back unchanged, kind included, as abcd and 123 do with 4. A longer number
  // becomes a string, because ****5678 is no number.
  config::MaskAction mask{"*", 4};
  config::MaskAction mask_e{"é", 2};
  config::MaskAction mask_all{"#", 0};
  // The redact cases show where the kind survives: binary, list and map are emptied but keep their
  // kind, while a string set turns into a plain string.
  struct Case {
    config::ValidatedAction action;
    AttributeValue old;
    AttributeValue expected;
  } cases[] = {
      {mask, AttributeValue::s("abcdefghij"), AttributeValue::s("******ghij")},
      {mask, AttributeValue::s("abcd"), AttributeValue::s("abcd")},
      {mask, AttributeValue::n("123"), AttributeValue::n("123")},
      {mask, AttributeValue::n("12345678"), AttributeValue::s("****5678")},
      {mask, AttributeValue::boolean(true), AttributeValue::s("****")},
      {mask_e, AttributeValue::s("añbcd"), AttributeValue::s("ééécd")},
      {mask_all, AttributeValue::s("ab"), AttributeValue::s("##")},
      {config::HashAction{""}, AttributeValue::s("hello"),
       AttributeValue::s("2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824")},
      {config::RedactAction{}, AttributeValue::b("xy"), AttributeValue::b("")},
      {config::RedactAction{}, AttributeValue::l({AttributeValue::s("x")}), AttributeValue::l({})},
      {config::RedactAction{}, AttributeValue::m({{"a", AttributeValue::s("x")}}), AttributeValue::m({})},
      {config::RedactAction{}, AttributeValue::ss({"a"}), AttributeValue::s("[REDACTED]")},
      {config::NullAction{}, AttributeValue::n("1"), AttributeValue::null(true)},
      {config::FakeAction{"word"}, AttributeValue::m({}), AttributeValue::s("")},  // kind checked below
  };
  for (const auto& c : cases) {
    AttributeValue got = anonymise::generate_value(c.action, c.old);
    // The generated word is not known in advance, so only its kind is checked and the expected
    // value in that row is not compared. The old value there is a map, yet the replacement is a
    // string.
    if (std::holds_alternative<config::FakeAction>(c.action)) {
      EXPECT_TRUE(got.is(types::Kind::S));
      continue;
    }
    EXPECT_EQ(got, c.expected) << c.old;
  }
  // A fake value for a number stays a number even with the name generator, and lies between 1000
  // and 9998, both included. One draw would say little about the bounds, hence the 200.
  for (int i = 0; i < 200; ++i) {
    auto n = anonymise::generate_value(config::FakeAction{"name"}, AttributeValue::n("5"));
    ASSERT_TRUE(n.is(types::Kind::N));
    int v = std::stoi(n.text());
    EXPECT_GE(v, 1000);
    EXPECT_LE(v, 9998);
  }
  auto email = anonymise::generate_value(config::FakeAction{"safe_email"}, AttributeValue::s("x")).text();
  EXPECT_TRUE(email.ends_with("@example.com") || email.ends_with("@example.net") || email.ends_with("@example.org"))
      << email;
  auto sentence = anonymise::generate_value(config::FakeAction{"sentence"}, AttributeValue::s("x")).text();
  EXPECT_TRUE(sentence.ends_with("."));
}

// Holds what anonymise_item needs across several items. The list and seen members must be declared
// before warnings, which is constructed from them, since members are initialised in declaration
// order. Tests read list afterwards to see which warnings were raised.
struct AnonymiseRun {
  std::vector<std::string> list;
  std::unordered_set<std::string> seen;
  anonymise::Warnings warnings{list, seen};
  consistency::ConsistencyMap map;
  std::set<std::string, std::less<>> fields;
  std::vector<config::ValidatedRule> rules;
  explicit AnonymiseRun(std::size_t limit = consistency::kMaxEntriesPerField) : map(limit) {}
  // Takes both parse results without checking them, so match and path must be valid. Rules built
  // here bypass load_and_validate, which is how the tests can use the generator name who, one that
  // a rules file would be refused for.
  void rule(const std::string& match, const std::string& path, config::ValidatedAction action) {
    rules.push_back({expressions::condition::parse(match).value(), config::parse_path(path).value(), action});
  }
  // The item is a copy that anonymise_item changes in place, so the caller's value stays intact.
  // The keys are the table's key attribute names, and an empty list means that no attribute is
  // treated as a key.
  Item apply(Item item, std::vector<std::string> keys = {}) {
    anonymise::anonymise_item(item, rules, fields, map, keys, warnings);
    return item;
  }
};

TEST(Anonymise, ConsistentFieldsReuseReplacementsAndKeepKindsApart) {
  AnonymiseRun run;
  run.fields = {"who"};
  run.rule("attribute_exists(#n)", "who", config::FakeAction{"who"});  // placeholder: never applies
  run.rule("attribute_exists(who)", "who", config::FakeAction{"who"});
  Item a = run.apply({{"who", AttributeValue::s("Ann")}});
  Item b = run.apply({{"who", AttributeValue::s("Ann")}, {"other", AttributeValue::n("1")}});  // another table
  EXPECT_EQ(a.at("who"), b.at("who"));
  // The same text as a number and as a string needs separate entries; with a shared one, the
  // second item would get a replacement of the wrong kind.
  Item n = run.apply({{"who", AttributeValue::n("123")}});
  Item s = run.apply({{"who", AttributeValue::s("123")}});
  EXPECT_TRUE(n.at("who").is(types::Kind::N));
  EXPECT_TRUE(s.at("who").is(types::Kind::S));
  // Equal maps share one entry whatever order their members were written in.
  run.apply({{"who", AttributeValue::m({{"b", AttributeValue::s("2")}, {"a", AttributeValue::s("1")}})}});
  run.apply({{"who", AttributeValue::m({{"a", AttributeValue::s("1")}, {"b", AttributeValue::s("2")}})}});
  // Six items leave four entries: the string Ann, the number 123, the string 123 and the one map.
  // The second Ann and the reordered map find entries already there.
  EXPECT_EQ(run.map.total_mappings(), 4u);
  EXPECT_TRUE(run.list.empty());

  // A hash rule on a consistent field stores nothing.
  AnonymiseRun hashed;
  hashed.fields = {"k"};
  hashed.rule("attribute_exists(k)", "k", config::HashAction{"s"});
  Item h = hashed.apply({{"k", AttributeValue::s("v")}}, {"k"});
  // A second, different value shows two things at once: hashing adds no mapping however many
  // values pass, and the key warning is listed once, not once per item.
  hashed.apply({{"k", AttributeValue::s("w")}}, {"k"});
  EXPECT_EQ(hashed.map.total_mappings(), 0u);
  EXPECT_EQ(hashed.list, (std::vector<std::string>{"anonymising key attribute 'k' — potential for collisions"}));
}

TEST(Anonymise, RulesSeeEarlierRulesAndMissingPathsChangeNothing) {
  AnonymiseRun run;
  run.rule("attribute_exists(a)", "a", config::RedactAction{});
  // The :x placeholder has no value here, so this rule must not match; otherwise the text would be
  // gone before the mask rule runs.
  run.rule("a = :x", "a", config::NullAction{});
  run.rule("attribute_exists(a)", "a", config::MaskAction{"*", 4});
  // The list has a single element, so index 5 leads nowhere; the item must stay as it is and no
  // warning be raised.
  run.rule("attribute_exists(l)", "l[5]", config::NullAction{});
  Item item = run.apply({{"a", AttributeValue::s("secret")}, {"l", AttributeValue::l({AttributeValue::s("x")})}});
  // The mask works on the redacted text and not on secret: [REDACTED] has ten characters, so six
  // are masked and the last four, TED], remain.
  EXPECT_EQ(item.at("a"), AttributeValue::s("******TED]"));
  EXPECT_EQ(item.at("l"), AttributeValue::l({AttributeValue::s("x")}));
  EXPECT_TRUE(run.list.empty());
}

TEST(Anonymise, TheFieldBoundWarnsOnce) {
  AnonymiseRun run(3);
  run.fields = {"f"};
  run.rule("attribute_exists(f)", "f", config::FakeAction{"word"});
  // Six distinct values, v0 to v5, meet a limit of 3. The first three fill the map, and the other
  // three add neither an entry nor a further warning.
  for (int i = 0; i < 6; ++i) run.apply({{"f", AttributeValue::s("v" + std::to_string(i))}});
  EXPECT_EQ(run.map.total_mappings(), 3u);
  EXPECT_EQ(run.list, (std::vector<std::string>{"consistency map for field 'f' reached 3 entries — consistency is "
                                                "no longer guaranteed for new unseen values of this field"}));
  // Pins the default limit, which the other AnonymiseRun tests use by constructing without an
  // argument.
  EXPECT_EQ(consistency::kMaxEntriesPerField, 1000000u);
}

}  // namespace
}  // namespace tessaloy::import
