// The one tokenizer shared by condition, filter, key-condition, update and projection
// expressions, the token cursor their parsers read from, and the redundant-parentheses
// check run before condition and key-condition parsing.
//
// All nine keywords of every expression kind are keywords everywhere (SET is a keyword in a
// condition too). Reserved attribute names are not checked here; the path parsers do that.
// Pure functions and plain values: safe to use from any thread, no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tessaloy::expressions::tokenizer {

// Shown in place of bytes that are not valid UTF-8, so a message is always valid text.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Declaration order is part of the contract (callers may rely on the ordinal).
enum class TokenKind : std::uint8_t {
  Identifier,
  NameRef,
  ValueRef,
  Eq,
  Ne,
  Lt,
  Le,
  Gt,
  Ge,
  Plus,
  Minus,
  And,
  Or,
  Not,
  Between,
  In,
  Set,
  Remove,
  Add,
  Delete,
  LParen,
  RParen,
  LBracket,
  RBracket,
  Dot,
  Comma,
  Number,
};

// True for the four kinds that carry the text they were read from.
bool carries_text(TokenKind kind);

// One token. `text` is meaningful only for Identifier (the name as written), NameRef and
// ValueRef (with the leading '#' or ':') and Number (the digits); it is empty otherwise.
struct Token {
  TokenKind kind;
  std::string text;

  Token(TokenKind k) : kind(k) {}  // NOLINT: kinds convert to tokens implicitly
  Token(TokenKind k, std::string t) : kind(k), text(std::move(t)) {}

  static Token identifier(std::string t) { return {TokenKind::Identifier, std::move(t)}; }
  static Token name_ref(std::string t) { return {TokenKind::NameRef, std::move(t)}; }
  static Token value_ref(std::string t) { return {TokenKind::ValueRef, std::move(t)}; }
  static Token number(std::string t) { return {TokenKind::Number, std::move(t)}; }

  // Kinds equal and, for text-carrying kinds, texts equal byte for byte.
  bool operator==(const Token& other) const;

  // The form every message quotes: keywords upper case, symbols as written, carried text
  // unchanged (#a, :v, 42, myName).
  std::string display() const;
};

// Byte offset and byte length of a token (or of the offending character) in the text.
struct TokenSpan {
  std::size_t start = 0;
  std::size_t len = 0;
  bool operator==(const TokenSpan&) const = default;
};

struct SpannedToken {
  Token token;
  TokenSpan span;
};

struct TokenizeError {
  std::string message;
  TokenSpan span;

  // The message alone; the span is for callers that quote the surrounding text.
  const std::string& display() const { return message; }
};

// Splits an expression text (UTF-8) into tokens in text order, stopping at the first
// character that cannot start a token. Empty or blank text gives an empty list.
common::Result<std::vector<SpannedToken>, TokenizeError> tokenize(std::string_view text);

// Fails with "The expression has redundant parentheses;" when a parenthesis pair directly
// encloses another pair around the same tokens. Unbalanced parentheses pass (the parser
// reports them). Compares token kinds only.
common::Status check_redundant_parens(const std::vector<SpannedToken>& tokens);

// The cursor every expression parser reads from. It moves forward only, except where a
// parser saves `pos()` and restores it with `set_pos()`.
class TokenStream {
 public:
  explicit TokenStream(std::vector<SpannedToken> tokens) : tokens_(std::move(tokens)) {}

  const std::vector<SpannedToken>& tokens() const { return tokens_; }
  std::size_t pos() const { return pos_; }
  void set_pos(std::size_t pos) { pos_ = pos; }
  bool at_end() const { return pos_ >= tokens_.size(); }

  // The token `ahead` places after the next unread one, or null past the end.
  const Token* peek(std::size_t ahead = 0) const;
  const SpannedToken* peek_spanned(std::size_t ahead = 0) const;
  // Consumes the next token (no-op at the end).
  void advance();

  // Consumes the next token and succeeds when it equals `expected`; it advances also on a
  // mismatch. Fails with "Expected {}, got {}" or "Expected {}, got end of expression".
  common::Status expect(const Token& expected);

 private:
  std::vector<SpannedToken> tokens_;
  std::size_t pos_ = 0;
};

}  // namespace tessaloy::expressions::tokenizer
