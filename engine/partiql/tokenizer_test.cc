/*
 * Pins the token rules, the refusals and the cursor behaviour that the statement readers build on.
 * Two tables compare whole token lists and whole messages, so a change in splitting or wording
 * shows at once. The remaining tests walk a cursor past its end and strip quotes.
 */
#include "engine/partiql/tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaloy::partiql::parser {
namespace {

struct TokenCase {
  std::string text;
  std::vector<std::string> tokens;
};

TEST(PartiqlTokenizer, SplitsTextIntoTokens) {
  // Several rows fix choices that look odd at first: 1.2.3 stays whole, 1e5 splits before the
  // letter, <<>> yields a "<>" in the middle, and an unclosed quote is no error at this stage.
  const std::vector<TokenCase> cases = {
      {"SELECT * FROM Music", {"SELECT", "*", "FROM", "Music"}},
      {"a.b[2].c", {"a", ".", "b", "[", "2", "]", ".", "c"}},
      {"(),*+-.:?[]{}", {"(", ")", ",", "*", "+", "-", ".", ":", "?", "[", "]", "{", "}"}},
      {"a<>b<=c>=d!=e", {"a", "<>", "b", "<=", "c", ">=", "d", "!=", "e"}},
      {"a<b=c>d", {"a", "<", "b", "=", "c", ">", "d"}},
      {"<<1>>", {"<", "<", "1", ">", ">"}},
      {"<<>>", {"<", "<>", ">"}},
      {"'it''s'", {"'it's'"}},
      {"\"a\"\"b\"", {"\"a\"b\""}},
      {"'a b'\"c d\"", {"'a b'", "\"c d\""}},
      {"'unclosed", {"'unclosed"}},
      {"'", {"'"}},
      {"'x;y'", {"'x;y'"}},
      {"1.5 1.2.3 1e5", {"1.5", "1.2.3", "1", "e5"}},
      {"-5 +5", {"-", "5", "+", "5"}},
      {"_a1 b_2", {"_a1", "b_2"}},
      {"\ta\n\f\rb ", {"a", "b"}},
      {"'caf\xC3\xA9'", {"'caf\xC3\xA9'"}},
      {"", {}},
      {"  \n ", {}},
  };
  for (const TokenCase& c : cases) {
    auto r = Tokenizer::tokenize(c.text);
    // An assertion rather than an expectation, because the next line reads the token list, which a
    // failed result does not have.
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(r->tokens(), c.tokens) << c.text;
  }
}

TEST(PartiqlTokenizer, RefusesCharactersOutsideTheRules) {
  // The vertical tab is refused although other blanks are skipped. The two-byte letter is reported
  // whole, while the stray byte FF is shown as the replacement character.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"SELECT * FROM Music;", "Unexpected character: ';'"},
      {"a ! b", "Unexpected character: '!'"},
      {"a\vb", "Unexpected character: '\v'"},
      {"caf\xC3\xA9", "Unexpected character: '\xC3\xA9'"},
      {"a # b", "Unexpected character: '#'"},
      {"a \xFF", "Unexpected character: '\xEF\xBF\xBD'"},
  };
  for (const auto& [text, message] : cases) {
    auto r = Tokenizer::tokenize(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error(), message) << text;
  }
}

TEST(PartiqlTokenizer, CursorAndExpectations) {
  auto r = Tokenizer::tokenize("from X");
  ASSERT_TRUE(r.ok());
  Tokenizer t = std::move(r).value();
  EXPECT_TRUE(expect_keyword(t, "FROM").ok());
  // The mismatch still consumes X, which is why the cursor is at the end just below.
  auto wrong = expect_char(t, "(");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), "Expected '(' but got 'X'");
  EXPECT_TRUE(t.at_end());
  EXPECT_EQ(t.next_token(), nullptr);
  auto none = expect_keyword(t, "AND");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "Expected 'AND'");
  // Two tokens were read, and neither the empty read nor the failed expectation at the end moved
  // the cursor further.
  EXPECT_EQ(t.position(), 2u);
}

TEST(PartiqlTokenizer, Unquote) {
  // Text as written, then unquoted: matching quotes of either kind go; a lone quote, mixed
  // or unclosed quotes and bare text stay as they are.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"'a'", "a"}, {"\"a\"", "a"}, {"''", ""},
      {"'", "'"}, {"'a\"", "'a\""}, {"'abc", "'abc"}, {"abc", "abc"},
  };
  for (auto [text, unquoted] : cases) EXPECT_EQ(unquote(text), unquoted) << text;
}

}  // namespace
}  // namespace tessaloy::partiql::parser
