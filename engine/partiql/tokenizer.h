// The token list of one PartiQL statement and its cursor, with the small reading helpers the
// statement and value readers share.
//
// Tokens are plain texts; a token's kind follows from its first character (a quote, a digit,
// a letter or underscore, or one of the punctuation characters). Quoted tokens keep their
// quotes, with doubled quotes inside reduced to one. A Tokenizer lives for one parse and
// belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/text/ascii.h"

namespace tessaloy::partiql::parser {

class Tokenizer {
 public:
  // Splits the whole statement text into tokens; fails with "Unexpected character: '{}'"
  // at the first character outside the token rules. An empty token list is not an error
  // here (the statement reader reports it).
  static common::Result<Tokenizer, std::string> tokenize(std::string_view text);

  explicit Tokenizer(std::vector<std::string> tokens) : tokens_(std::move(tokens)) {}

  // The token at the cursor, consumed; nullptr (the cursor unchanged) when none is left.
  const std::string* next_token();
  // The token `ahead` places past the cursor without consuming it; nullptr past the end.
  const std::string* peek(std::size_t ahead = 0) const;
  bool at_end() const { return position_ >= tokens_.size(); }

  const std::vector<std::string>& tokens() const { return tokens_; }
  std::size_t position() const { return position_; }

  // The number the next `?` receives; each call hands out one and advances.
  std::uint64_t take_parameter_number() { return next_parameter_++; }

  // Nesting of literal containers (lists, maps, sets, item literals) being read. The readers
  // recurse once per level, so the bound keeps hostile input from exhausting the stack.
  static constexpr int kMaxLiteralDepth = 32;
  int& literal_depth() { return literal_depth_; }

 private:
  std::vector<std::string> tokens_;
  std::size_t position_ = 0;
  std::uint64_t next_parameter_ = 0;
  int literal_depth_ = 0;
};

// Consume one token that must equal `expected` exactly. None: "Expected '{}'"; another:
// "Expected '{}' but got '{}'" (the token is consumed in either case).
common::Status expect_char(Tokenizer& t, std::string_view expected);
// The same, with ASCII letters compared regardless of case.
common::Status expect_keyword(Tokenizer& t, std::string_view expected);

// The text without its enclosing quotes when it has at least two characters and starts and
// ends with the same kind of quote (single or double); otherwise the text unchanged.
std::string unquote(std::string_view text);

// ASCII case helpers for keyword matching.
using common::text::iequals_ascii;
using common::text::to_upper_ascii;

}  // namespace tessaloy::partiql::parser
