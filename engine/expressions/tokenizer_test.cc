/*
 * Checks tokenize, check_redundant_parens and TokenStream from outside, by comparing their results
 * with tables of expected values. Tokenizing cases run through TokenizeOk, which compares kind,
 * text and span token by token, while refused texts come from a data file or a punctuation list.
 * The stream tests first tokenize a short text, then move the tokens into a TokenStream and follow
 * its position as calls consume them. Each test builds its own tokens, so none depends on another
 * having run.
 */
#include "engine/expressions/tokenizer.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expressions/test_case_files.h"

namespace tessaloy::expressions::tokenizer {
namespace {

using K = TokenKind;

// One expected token with the byte offset where it starts, counted from 0, and its length.
// Operators and keywords are written as a bare kind, which converts to a Token without text of its
// own.
struct Expected {
  Token token;
  std::size_t start;
  std::size_t len;
};

struct TokenCase {
  std::string text;
  std::vector<Expected> tokens;
};

class TokenizeOk : public ::testing::TestWithParam<TokenCase> {};

TEST_P(TokenizeOk, GivesTokensWithSpans) {
  const TokenCase& c = GetParam();
  auto r = tokenize(c.text);
  ASSERT_TRUE(r.ok()) << r.error().message;
  // The sizes must agree before the loop, since it indexes the result by the expected count and
  // would read past the end of a shorter one.
  ASSERT_EQ(r->size(), c.tokens.size());
  for (std::size_t i = 0; i < c.tokens.size(); ++i) {
    const SpannedToken& got = (*r)[i];
    const Expected& want = c.tokens[i];
    // Kind and text are compared separately because token equality skips the text of kinds that
    // carry none, as TokenEquality below shows. Comparing whole tokens would let a stray text on
    // an operator pass.
    EXPECT_EQ(got.token.kind, want.token.kind) << "token " << i;
    EXPECT_EQ(got.token.text, want.token.text) << "token " << i;
    EXPECT_EQ(got.span, (TokenSpan{want.start, want.len})) << "token " << i;
  }
}

// The spans show where spaces matter: "a<>:v" gives one Ne at 1 of length 2, while "a < > :v"
// gives Lt at 2 and Gt at 4. A keyword matches only as a whole word, so ANDY stays an identifier,
// and "007" keeps its zeros. In the whitespace case six blank characters, vertical tab and form
// feed among them, put "a" at offset 6.
INSTANTIATE_TEST_SUITE_P(
    Cases, TokenizeOk,
    ::testing::Values(
        TokenCase{"a<>:v", {{Token::identifier("a"), 0, 1}, {K::Ne, 1, 2},
                            {Token::value_ref(":v"), 3, 2}}},
        TokenCase{"a < > :v", {{Token::identifier("a"), 0, 1}, {K::Lt, 2, 1}, {K::Gt, 4, 1},
                               {Token::value_ref(":v"), 6, 2}}},
        TokenCase{"a<=b>=c=d+e-f", {{Token::identifier("a"), 0, 1}, {K::Le, 1, 2},
                                    {Token::identifier("b"), 3, 1}, {K::Ge, 4, 2},
                                    {Token::identifier("c"), 6, 1}, {K::Eq, 7, 1},
                                    {Token::identifier("d"), 8, 1}, {K::Plus, 9, 1},
                                    {Token::identifier("e"), 10, 1}, {K::Minus, 11, 1},
                                    {Token::identifier("f"), 12, 1}}},
        TokenCase{"and And AND ANDY", {{K::And, 0, 3}, {K::And, 4, 3}, {K::And, 8, 3},
                                       {Token::identifier("ANDY"), 12, 4}}},
        TokenCase{"or not between in set remove add delete",
                  {{K::Or, 0, 2}, {K::Not, 3, 3}, {K::Between, 7, 7}, {K::In, 15, 2},
                   {K::Set, 18, 3}, {K::Remove, 22, 6}, {K::Add, 29, 3}, {K::Delete, 33, 6}}},
        TokenCase{"scores[12].qty", {{Token::identifier("scores"), 0, 6}, {K::LBracket, 6, 1},
                                     {Token::number("12"), 7, 2}, {K::RBracket, 9, 1},
                                     {K::Dot, 10, 1}, {Token::identifier("qty"), 11, 3}}},
        TokenCase{"#n1 = :1", {{Token::name_ref("#n1"), 0, 3}, {K::Eq, 4, 1},
                               {Token::value_ref(":1"), 6, 2}}},
        TokenCase{"size(_x), (y)", {{Token::identifier("size"), 0, 4}, {K::LParen, 4, 1},
                                    {Token::identifier("_x"), 5, 2}, {K::RParen, 7, 1},
                                    {K::Comma, 8, 1}, {K::LParen, 10, 1},
                                    {Token::identifier("y"), 11, 1}, {K::RParen, 12, 1}}},
        TokenCase{"a[007]", {{Token::identifier("a"), 0, 1}, {K::LBracket, 1, 1},
                             {Token::number("007"), 2, 3}, {K::RBracket, 5, 1}}},
        TokenCase{" \t\n\v\f\ra\r\n", {{Token::identifier("a"), 6, 1}}},
        TokenCase{"", {}},
        TokenCase{" \t\r\n", {}}));

// testdata/tokenize_errors.txt: each text is refused with its message and span.
TEST(TokenizeFails, NamesTheOffendingCharacter) {
  // Every entry runs even after one fails: the loop uses EXPECT and ADD_FAILURE with continue, and
  // the scoped trace names the entry at fault.
  for (const case_files::Case& c : case_files::read_cases("tokenize_errors.txt")) {
    SCOPED_TRACE("line " + std::to_string(c.line) + ": " + c.keyword + " " + c.text);
    std::istringstream fields(c.outcome);
    std::string keyword;
    std::size_t start = 0, len = 0;
    // The outcome must read as the word error, a start, a length and a message. The final get()
    // takes exactly one space, so getline below keeps any further leading spaces of the message;
    // an outcome that stops after the length fails here.
    if (c.keyword != "text" || !(fields >> keyword >> start >> len) || keyword != "error" || fields.get() != ' ') {
      ADD_FAILURE() << "not a case: " << c.outcome;
      continue;
    }
    std::string message;
    std::getline(fields, message);
    // Escapes are handled after the fields are split, so nothing they produce can be mistaken for
    // a separator.
    message = case_files::read_case_escapes(message);
    auto r = tokenize(c.text);
    if (r.ok()) {
      ADD_FAILURE() << "tokenizes";
      continue;
    }
    EXPECT_EQ(r.error().message, message);
    // The displayed form must equal the bare message, with no position added to it.
    EXPECT_EQ(r.error().display(), message);
    EXPECT_EQ(r.error().span, (TokenSpan{start, len}));
  }
}

TEST(TokenizeFails, EveryPunctuationThatStartsNoToken) {
  // Looping over a std::string instead of the literal leaves out the terminating NUL, which would
  // otherwise be tried as a character too.
  for (char c : std::string("!$%&*/;?^{|}~@\\`")) {
    auto r = tokenize(std::string("a ") + c);
    ASSERT_FALSE(r.ok()) << c;
    EXPECT_EQ(r.error().message, std::string("Syntax error; token: \"") + c + "\"");
    // The text is "a " plus the character, so the offender sits at offset 2 and the valid "a"
    // before it does not shift the span.
    EXPECT_EQ(r.error().span, (TokenSpan{2, 1}));
  }
}

TEST(TokenDisplay, KeywordsUpperCaseAndCarriedTextAsWritten) {
  auto r = tokenize("and Or nOt between IN set Remove add DeLeTe #x :y myName [42 = <> < <= > >= + - ( ) ] . ,");
  ASSERT_TRUE(r.ok());
  std::string joined;
  // A space follows each token, so the result shows token boundaries and not the input's spacing:
  // "[42" comes back as "[ 42".
  for (const auto& t : *r) joined += t.token.display() + " ";
  EXPECT_EQ(joined,
            "AND OR NOT BETWEEN IN SET REMOVE ADD DELETE #x :y myName [ 42 = <> < <= > >= + - ( ) ] . , ");
}

TEST(TokenEquality, ComparesTextOnlyForTextCarryingKinds) {
  EXPECT_EQ(Token::identifier("a"), Token::identifier("a"));
  EXPECT_NE(Token::identifier("a"), Token::identifier("A"));
  EXPECT_NE(Token::identifier("a"), Token::name_ref("a"));
  // Numbers compare by their written text, not their value, so "1" and "01" differ.
  EXPECT_NE(Token::number("1"), Token::number("01"));
  // Eq carries no text, so whatever is passed with it plays no part in equality.
  EXPECT_EQ(Token(K::Eq), Token(K::Eq, "ignored"));
  EXPECT_NE(Token(K::Eq), Token(K::Ne));
}

// A text and whether some pair of parentheses in it directly encloses another pair.
struct ParenCase {
  std::string text;
  bool redundant;
};

class RedundantParens : public ::testing::TestWithParam<ParenCase> {};

TEST_P(RedundantParens, Check) {
  auto toks = tokenize(GetParam().text);
  // The check works on tokens, so a text that fails to tokenize must stop here before the result
  // is dereferenced.
  ASSERT_TRUE(toks.ok());
  auto r = check_redundant_parens(*toks);
  if (GetParam().redundant) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "The expression has redundant parentheses;");
  } else {
    EXPECT_TRUE(r.ok()) << r.error();
  }
}

// A pair is redundant only when both its ends touch the ends of one inner pair. "((a = :v) AND (b
// = :w))" starts with two openers and ends with two closers, yet they belong to different pairs,
// so it passes. The parentheses of a call count as a pair, which makes "size((a))" redundant.
// Unclosed texts such as "((" are not refused by this check.
INSTANTIATE_TEST_SUITE_P(Cases, RedundantParens,
                         ::testing::Values(ParenCase{"((a = :v))", true},
                                           ParenCase{"a = :v AND ((b = :w))", true},
                                           ParenCase{"size((a)) > :n", true},
                                           ParenCase{"(((a = :v)) OR b = :w)", true},
                                           ParenCase{"(a = :v)", false},
                                           ParenCase{"((a = :v) AND b = :w)", false},
                                           ParenCase{"((a = :v) OR b = :w)", false},
                                           ParenCase{"(a = :v) AND (b = :w)", false},
                                           ParenCase{"((a = :v) AND (b = :w))", false},
                                           ParenCase{"((a = :v)", false},
                                           ParenCase{"((", false},
                                           ParenCase{"(", false},
                                           ParenCase{"", false}));

TEST(TokenStream, ExpectConsumesAndReportsBothForms) {
  auto toks = tokenize("( a");
  ASSERT_TRUE(toks.ok());
  TokenStream s(std::move(*toks));
  EXPECT_TRUE(s.expect(K::LParen).ok());
  EXPECT_EQ(s.pos(), 1u);

  // The next token is "a", so this fails, and the message gives the wanted token first and the
  // found one second.
  auto mismatch = s.expect(K::RParen);
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error(), "Expected ), got a");
  EXPECT_EQ(s.pos(), 2u);  // advanced although it did not match
  EXPECT_TRUE(s.at_end());

  // With no token left there is nothing to consume, so the position stays at 2 and the message
  // says end of expression.
  auto end = s.expect(K::And);
  ASSERT_FALSE(end.ok());
  EXPECT_EQ(end.error(), "Expected AND, got end of expression");
  EXPECT_EQ(s.pos(), 2u);
}

TEST(TokenStream, ExpectComparesCarriedText) {
  auto toks = tokenize("#a #b");
  ASSERT_TRUE(toks.ok());
  TokenStream s(std::move(*toks));
  EXPECT_TRUE(s.expect(Token::name_ref("#a")).ok());
  // Both tokens are name references, so only the text can tell them apart. Passing a whole Token,
  // not just a kind, makes expect compare it.
  auto r = s.expect(Token::name_ref("#c"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Expected #c, got #b");
}

TEST(TokenStream, PeekAndRestore) {
  auto toks = tokenize("a . b");
  ASSERT_TRUE(toks.ok());
  TokenStream s(std::move(*toks));
  ASSERT_NE(s.peek(), nullptr);
  EXPECT_EQ(*s.peek(), Token::identifier("a"));
  EXPECT_EQ(*s.peek(1), Token(K::Dot));
  // The three tokens have indexes 0 to 2, so looking 3 ahead from the start falls just past the
  // last one and gives null.
  EXPECT_EQ(s.peek(3), nullptr);
  s.advance();
  s.advance();
  // Two advances passed "a" and ".", so the saved position is 2, the index of "b".
  const std::size_t saved = s.pos();
  s.advance();
  s.advance();  // at the end: no effect
  EXPECT_EQ(s.pos(), 3u);
  EXPECT_EQ(s.peek(), nullptr);
  s.set_pos(saved);
  // Going back from the end makes "b" current again, with its original span at offset 4.
  EXPECT_EQ(s.peek_spanned()->span, (TokenSpan{4, 1}));
}

}  // namespace
}  // namespace tessaloy::expressions::tokenizer
