/*
 * Splits a PartiQL statement into texts in one left-to-right pass, then hands them out through a
 * cursor. The first character of each token chooses the rule that reads it, and the order of those
 * tests matters. The expect helpers consume through the cursor and turn a mismatch into a message;
 * unquote strips what the quoted tokens kept.
 */
#include "engine/partiql/tokenizer.h"

#include "common/text/ascii.h"
#include "engine/expressions/utf8.h"
#include "engine/partiql/texts.h"

namespace tessaloy::partiql::parser {

namespace {

using common::text::fill;
using common::text::is_ascii_space_except_vtab;
using common::text::is_digit;
// ASCII letters only, so an accented letter is accepted inside quotes but refused in a bare name.
bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || is_digit(c); }

// The minus sign is a token of its own, so -5 arrives as "-" and "5" and the sign has to be joined
// on by the reader.
bool is_single_char_token(char c) {
  static constexpr std::string_view kSingles = "()*+,-.:?[]{}";
  return kSingles.find(c) != std::string_view::npos;
}

// Doubled angle brackets are not operators here: <<>> becomes "<", "<>", ">", and readers of set
// literals must expect that.
bool is_two_char_operator(char a, char b) {
  return (a == '<' && b == '>') || (a == '<' && b == '=') || (a == '>' && b == '=') || (a == '!' && b == '=');
}

// A quoted token from the opening quote at `pos`: up to the next quote that is not doubled,
// or to the end of the text when none closes it.
std::string read_quoted(std::string_view text, std::size_t& pos) {
  const char quote = text[pos];
  std::string token(1, quote);
  ++pos;
  while (pos < text.size()) {
    char c = text[pos];
    if (c == quote) {
      // A doubled quote adds one quote and reading goes on, so 'it''s' is kept as 'it's'. Skipping
      // both characters keeps the second from closing the token.
      if (pos + 1 < text.size() && text[pos + 1] == quote) {
        token.push_back(quote);
        pos += 2;
        continue;
      }
      token.push_back(quote);
      ++pos;
      return token;
    }
    token.push_back(c);
    ++pos;
  }
  return token;
}

// The whole character at `pos` for the message; a byte that starts no well-formed UTF-8
// sequence is shown as the replacement character so the message stays valid text.
std::string character_at(std::string_view text, std::size_t pos) {
  char32_t cp;
  std::size_t len = expressions::utf8::decode(text, pos, cp);
  if (len == 0) return "\xEF\xBF\xBD";
  return std::string(text.substr(pos, len));
}

}  // namespace

common::Result<Tokenizer, std::string> Tokenizer::tokenize(std::string_view text) {
  std::vector<std::string> tokens;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (is_ascii_space_except_vtab(c)) {
      ++pos;
    } else if (is_single_char_token(c)) {
      tokens.emplace_back(1, c);
      ++pos;
    } else if (pos + 1 < text.size() && is_two_char_operator(c, text[pos + 1])) {
      // Tried before the single comparison signs, or <= would fall apart into "<" and "=".
      tokens.emplace_back(text.substr(pos, 2));
      pos += 2;
    } else if (c == '<' || c == '=' || c == '>') {
      // An exclamation mark is absent here, so it is valid only as the start of != and is
      // otherwise refused.
      tokens.emplace_back(1, c);
      ++pos;
    } else if (c == '"' || c == '\'') {
      tokens.push_back(read_quoted(text, pos));
    } else if (is_digit(c)) {
      // Takes any run of digits and dots without judging it: 1.2.3 is one token, while 1e5 ends at
      // the letter and gives "1" and "e5".
      std::size_t end = pos;
      while (end < text.size() && (is_digit(text[end]) || text[end] == '.')) ++end;
      tokens.emplace_back(text.substr(pos, end - pos));
      pos = end;
    } else if (is_name_start(c)) {
      std::size_t end = pos;
      while (end < text.size() && is_name_char(text[end])) ++end;
      tokens.emplace_back(text.substr(pos, end - pos));
      pos = end;
    } else {
      return common::Err{fill(texts::kUnexpectedCharacterTemplate, character_at(text, pos))};
    }
  }
  return Tokenizer(std::move(tokens));
}

const std::string* Tokenizer::next_token() {
  // The pointer refers to the tokenizer's own list, so it must not outlive the tokenizer.
  if (position_ >= tokens_.size()) return nullptr;
  return &tokens_[position_++];
}

const std::string* Tokenizer::peek(std::size_t ahead) const {
  if (position_ + ahead >= tokens_.size()) return nullptr;
  return &tokens_[position_ + ahead];
}

namespace {

common::Status expect_token(Tokenizer& t, std::string_view expected, bool ignore_case) {
  // The token is consumed before it is compared, so a caller that wants to try an alternative has
  // to peek first.
  const std::string* token = t.next_token();
  if (token == nullptr) return common::Err{fill(texts::kExpectedQuotedTemplate, expected)};
  bool same = ignore_case ? iequals_ascii(*token, expected) : *token == expected;
  if (!same)
    return common::Err{texts::expected_token_but_got(expected, *token)};
  return {};
}

}  // namespace

common::Status expect_char(Tokenizer& t, std::string_view expected) { return expect_token(t, expected, false); }

common::Status expect_keyword(Tokenizer& t, std::string_view expected) { return expect_token(t, expected, true); }

std::string unquote(std::string_view text) {
  // A lone quote is both first and last character; without this size test the length below would
  // wrap around.
  if (text.size() >= 2) {
    const char first = text.front();
    if ((first == '\'' || first == '"') && text.back() == first) return std::string(text.substr(1, text.size() - 2));
  }
  return std::string(text);
}

}  // namespace tessaloy::partiql::parser
