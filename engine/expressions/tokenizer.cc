/*
 * Turns an expression text into a flat list of tokens with byte spans and gives parsers a cursor
 * over that list. tokenize makes one left-to-right pass and copies names, placeholders and digits
 * into the tokens, so the list does not depend on the input text staying alive.
 * check_redundant_parens works on the finished list and looks only at how parentheses pair up.
 * TokenStream then owns a list and hands out pointers into it. Failures come back as values:
 * tokenize reports a message with a span, the other checks a message alone.
 */
#include "engine/expressions/tokenizer.h"

#include <array>
#include <utility>

#include "common/text/ascii.h"
#include "engine/expressions/texts.h"
#include "engine/expressions/utf8.h"

namespace tessaloy::expressions::tokenizer {
namespace {

struct Keyword {
  std::string_view upper;
  TokenKind kind;
};

// Entries must be upper case, because name_kind folds only the name it is given; a lower-case
// entry would never match.
constexpr std::array<Keyword, 9> kKeywords = {{
    {"AND", TokenKind::And},
    {"OR", TokenKind::Or},
    {"NOT", TokenKind::Not},
    {"BETWEEN", TokenKind::Between},
    {"IN", TokenKind::In},
    {"SET", TokenKind::Set},
    {"REMOVE", TokenKind::Remove},
    {"ADD", TokenKind::Add},
    {"DELETE", TokenKind::Delete},
}};

using common::text::is_ascii_space;
// Plain ASCII ranges, independent of the locale. Bytes of 0x80 and above fail all three tests, so
// a non-ASCII character ends a name.
bool is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_name_char(unsigned char c) { return is_letter(c) || is_digit(c) || c == '_'; }

// `shown` can differ from the bytes under `span`: undecodable input is shown as the replacement
// character while the span still points at the original byte.
TokenizeError syntax_error(std::string_view shown, TokenSpan span) {
  return TokenizeError{texts::syntax_error(shown), span};
}

TokenKind name_kind(std::string_view name) {
  for (const auto& kw : kKeywords) {
    // Equal lengths keep kw.upper[i] in range below and stop prefixes from matching: "INN" is not
    // IN.
    if (kw.upper.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) {
      char c = name[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      same = c == kw.upper[i];
    }
    if (same) return kw.kind;
  }
  return TokenKind::Identifier;
}

std::string_view symbol_text(TokenKind kind) {
  switch (kind) {
    case TokenKind::Eq: return "=";
    case TokenKind::Ne: return "<>";
    case TokenKind::Lt: return "<";
    case TokenKind::Le: return "<=";
    case TokenKind::Gt: return ">";
    case TokenKind::Ge: return ">=";
    case TokenKind::Plus: return "+";
    case TokenKind::Minus: return "-";
    case TokenKind::And: return "AND";
    case TokenKind::Or: return "OR";
    case TokenKind::Not: return "NOT";
    case TokenKind::Between: return "BETWEEN";
    case TokenKind::In: return "IN";
    case TokenKind::Set: return "SET";
    case TokenKind::Remove: return "REMOVE";
    case TokenKind::Add: return "ADD";
    case TokenKind::Delete: return "DELETE";
    case TokenKind::LParen: return "(";
    case TokenKind::RParen: return ")";
    case TokenKind::LBracket: return "[";
    case TokenKind::RBracket: return "]";
    case TokenKind::Dot: return ".";
    case TokenKind::Comma: return ",";
    case TokenKind::Identifier:
    case TokenKind::NameRef:
    case TokenKind::ValueRef:
    case TokenKind::Number: break;
  }
  // Reached for the text-carrying kinds, which Token::display answers before it gets here.
  return "";
}

// For every LParen, the index of its matching RParen (`tokens.size()` when unmatched);
// other positions hold `tokens.size()`. One pass with a stack, so any input costs linear time.
std::vector<std::size_t> matching_parens(const std::vector<SpannedToken>& tokens) {
  const std::size_t n = tokens.size();
  std::vector<std::size_t> match(n, n);
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < n; ++i) {
    const TokenKind k = tokens[i].token.kind;
    if (k == TokenKind::LParen) {
      open.push_back(i);
    } else if (k == TokenKind::RParen && !open.empty()) {
      // The innermost open parenthesis closes first. For "(()" the closing one at 2 pairs with 1,
      // and position 0 keeps the value 3, meaning unmatched.
      match[open.back()] = i;
      open.pop_back();
    }
  }
  return match;
}

}  // namespace

bool carries_text(TokenKind kind) {
  return kind == TokenKind::Identifier || kind == TokenKind::NameRef ||
         kind == TokenKind::ValueRef || kind == TokenKind::Number;
}

bool Token::operator==(const Token& other) const {
  if (kind != other.kind) return false;
  // Text counts only for carrying kinds, so "#a" and "#A" differ while any two And tokens are
  // equal.
  return !carries_text(kind) || text == other.text;
}

std::string Token::display() const {
  if (carries_text(kind)) return text;
  return std::string(symbol_text(kind));
}

common::Result<std::vector<SpannedToken>, TokenizeError> tokenize(std::string_view text) {
  std::vector<SpannedToken> out;
  const std::size_t n = text.size();
  std::size_t i = 0;
  auto push = [&](Token tok, std::size_t start, std::size_t len) {
    out.push_back(SpannedToken{std::move(tok), TokenSpan{start, len}});
  };
  while (i < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (is_ascii_space(c)) {
      ++i;
      continue;
    }
    switch (c) {
      case '#':
      case ':': {
        std::size_t end = i + 1;
        while (end < n && is_name_char(static_cast<unsigned char>(text[end]))) ++end;
        // A bare '#' or ':' is refused. Digits may come first after the sign, so "#1" is a valid
        // reference although a plain name cannot start with a digit.
        if (end == i + 1) return common::Err{syntax_error(text.substr(i, 1), {i, 1})};
        std::string carried(text.substr(i, end - i));
        push(Token(c == '#' ? TokenKind::NameRef : TokenKind::ValueRef, std::move(carried)), i,
             end - i);
        i = end;
        continue;
      }
      case '<':
        // The two-character operators are tried first; otherwise "<=" would split into Lt and Eq.
        // With a space between, "< =" does become those two tokens.
        if (i + 1 < n && text[i + 1] == '=') {
          push(TokenKind::Le, i, 2);
          i += 2;
        } else if (i + 1 < n && text[i + 1] == '>') {
          push(TokenKind::Ne, i, 2);
          i += 2;
        } else {
          push(TokenKind::Lt, i, 1);
          ++i;
        }
        continue;
      case '>':
        if (i + 1 < n && text[i + 1] == '=') {
          push(TokenKind::Ge, i, 2);
          i += 2;
        } else {
          push(TokenKind::Gt, i, 1);
          ++i;
        }
        continue;
      case '=': push(TokenKind::Eq, i, 1); ++i; continue;
      case '+': push(TokenKind::Plus, i, 1); ++i; continue;
      case '-': push(TokenKind::Minus, i, 1); ++i; continue;
      case '(': push(TokenKind::LParen, i, 1); ++i; continue;
      case ')': push(TokenKind::RParen, i, 1); ++i; continue;
      case ']': push(TokenKind::RBracket, i, 1); ++i; continue;
      case '.': push(TokenKind::Dot, i, 1); ++i; continue;
      case ',': push(TokenKind::Comma, i, 1); ++i; continue;
      case '[': {
        push(TokenKind::LBracket, i, 1);
        ++i;
        // Numbers are read only here, directly after '['. "a[12]" gives a, [, 12 with span {2, 2},
        // and ]. In "a[ 12]" the blank ends this step and the digit '1' later becomes a syntax
        // error.
        std::size_t end = i;
        while (end < n && is_digit(static_cast<unsigned char>(text[end]))) ++end;
        if (end > i) {
          push(Token::number(std::string(text.substr(i, end - i))), i, end - i);
          i = end;
        }
        continue;
      }
      // The cases above continue the outer loop, so only characters without a case reach the name
      // and error code below.
      default: break;
    }
    if (is_letter(c) || c == '_') {
      std::size_t end = i + 1;
      while (end < n && is_name_char(static_cast<unsigned char>(text[end]))) ++end;
      std::string_view name = text.substr(i, end - i);
      // The whole run is compared, so "order" stays an Identifier although it begins with "or".
      const TokenKind kind = name_kind(name);
      if (kind == TokenKind::Identifier) {
        push(Token::identifier(std::string(name)), i, name.size());
      } else {
        push(kind, i, name.size());
      }
      i = end;
      continue;
    }
    // Only the character's byte length matters, so that the message quotes it whole; a length of 0
    // marks undecodable input, reported as one byte.
    char32_t ignored = 0;
    const std::size_t len = utf8::decode(text, i, ignored);
    if (len == 0) return common::Err{syntax_error(kReplacementCharacter, {i, 1})};
    return common::Err{syntax_error(text.substr(i, len), {i, len})};
  }
  return out;
}

common::Status check_redundant_parens(const std::vector<SpannedToken>& tokens) {
  const std::size_t n = tokens.size();
  const std::vector<std::size_t> match = matching_parens(tokens);
  // Written as k + 1 < n because n - 1 would wrap around for an empty list.
  for (std::size_t k = 0; k + 1 < n; ++k) {
    if (tokens[k].token.kind != TokenKind::LParen) continue;
    const std::size_t m = match[k];
    if (m == n) continue;
    if (tokens[k + 1].token.kind != TokenKind::LParen || k + 2 >= n) continue;
    const std::size_t inner = match[k + 1];
    // Redundant means the inner pair closes just before the outer one. In "((a))" the pairs are
    // 0-4 and 1-3, and 3 + 1 == 4 fails. In "((a) AND (b))" they are 0-8 and 1-3, so it passes.
    if (inner != n && inner + 1 == m) return common::Err{std::string(texts::kRedundantParens)};
  }
  return {};
}

// The pointer refers into tokens_ and stays usable after advance, since moving the cursor leaves
// the list unchanged.
const SpannedToken* TokenStream::peek_spanned(std::size_t ahead) const {
  const std::size_t at = pos_ + ahead;
  return at < tokens_.size() ? &tokens_[at] : nullptr;
}

const Token* TokenStream::peek(std::size_t ahead) const {
  const SpannedToken* t = peek_spanned(ahead);
  return t ? &t->token : nullptr;
}

void TokenStream::advance() {
  if (pos_ < tokens_.size()) ++pos_;
}

common::Status TokenStream::expect(const Token& expected) {
  // At the end the position stays put; past this check a token is consumed whether or not it
  // matches.
  if (at_end()) return common::Err{texts::expected_at_end(expected.display())};
  const Token& actual = tokens_[pos_].token;
  ++pos_;
  if (actual == expected) return {};
  return common::Err{texts::expected_got(expected.display(), actual.display())};
}

}  // namespace tessaloy::expressions::tokenizer
