/*
 * Text becomes comparisons on stored key text in three stages that must run in order: parse,
 * resolve_values, then to_sql_conditions. The first reads a token stream from left to right, one
 * clause at a time, and puts real attribute names in place of name placeholders. The second looks
 * up the values and checks BETWEEN bounds, so the last can emit operator and text pairs without
 * failing. The stream is the only shared state while parsing, and the helpers advance it past what
 * they accept. The first failure ends the work and comes back as a finished message.
 */
#include "engine/expressions/key_condition.h"

#include <cstdlib>

#include "engine/expressions/condition.h"
#include "engine/expressions/texts.h"
#include "engine/expressions/tokenizer.h"

namespace tessaloy::expressions::key_condition {

using common::Err;
using tokenizer::Token;
using tokenizer::TokenKind;
using tokenizer::TokenStream;

namespace {

using common::text::fill;
using texts::kKeyConditionExpression;

// "Invalid KeyConditionExpression: {message}".
std::string invalid(std::string_view message) { return texts::invalid(kKeyConditionExpression, message); }

// Reads the next token without a null check, so call it only when the stream is not at its end.
std::string unexpected_token(const TokenStream& ts) {
  return fill(texts::kUnexpectedTokenTemplate, {kKeyConditionExpression, ts.peek()->display()});
}

// Accepts null, which is what peek gives at the end of the stream, so callers can test the next
// token without checking for the end first.
bool is(const Token* t, TokenKind k) { return t && t->kind == k; }

// Returns the placeholder text, such as ":p", and not its value; the lookup waits for
// resolve_values. A wrong token stays unconsumed, and the message differs between a missing token
// and a wrong one.
common::Result<std::string, std::string> expect_value_ref(TokenStream& ts) {
  const Token* t = ts.peek();
  if (!t) return Err{texts::expected_at_end(texts::kWantValueReference)};
  if (t->kind != TokenKind::ValueRef) return Err{texts::expected_got(texts::kWantNamedValueReference, t->display())};
  // Copied before advancing, because t refers to a token held by the stream.
  std::string text = t->text;
  ts.advance();
  return text;
}

// Closes the n parentheses that a clause opened before its first operand. With n of 0 it succeeds
// without looking at the stream, so a stray closing parenthesis is left for parse to report.
common::Status consume_close_parens(TokenStream& ts, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const Token* t = ts.peek();
    if (!t) {
      return Err{fill(texts::kUnexpectedEndTemplate, kKeyConditionExpression) +
                 std::string(texts::kExpectedClosingParen)};
    }
    if (t->kind != TokenKind::RParen)
      return Err{texts::expected_got(fill(texts::kWantClosingParenTemplate, kKeyConditionExpression), t->display())};
    ts.advance();
  }
  return {};
}

// Needs a non-empty path. Both a.b and a[0] have two steps and fail the size test; the null test
// then refuses a path that is a single list index.
common::Result<std::string, std::string> resolve_path_to_name(const Path& path,
                                                             const TrackedExpressionAttributes& tracker) {
  if (path.size() > 1) return Err{fill(texts::kTopLevelOnlyTemplate, kKeyConditionExpression)};
  const std::string* name = path.front().attribute_name();
  if (!name) return Err{fill(texts::kNoIndexPathsTemplate, kKeyConditionExpression)};
  return tracker.resolve_name(*name);
}

common::Result<ParsedCond, std::string> parse_single_condition(TokenStream& ts,
                                                               const TrackedExpressionAttributes& tracker) {
  // Counts the parentheses in front of this clause so that the same number is required after it.
  // In "(pk = :p) AND (sk > :s)" each clause opens and closes one of its own.
  size_t opened = 0;
  while (is(ts.peek(), TokenKind::LParen)) {
    ts.advance();
    ++opened;
  }
  ParsedCond c;
  const Token* t = ts.peek();
  bool begins = false;
  // The function name arrives as an ordinary identifier and is matched in any ASCII case. An
  // attribute written bare as begins_with is therefore read as the function, and the next token
  // must be an opening parenthesis.
  if (t && t->kind == TokenKind::Identifier) {
    std::string lower = t->text;
    for (char& ch : lower) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    begins = lower == "begins_with";
  }
  if (begins) {
    ts.advance();
    if (auto s = ts.expect(Token(TokenKind::LParen)); !s) return Err{std::move(s).error()};
    auto path = condition::parse_raw_path(ts);
    if (!path) return Err{std::move(path).error()};
    auto name = resolve_path_to_name(*path, tracker);
    if (!name) return Err{std::move(name).error()};
    if (auto s = ts.expect(Token(TokenKind::Comma)); !s) return Err{std::move(s).error()};
    auto v = expect_value_ref(ts);
    if (!v) return Err{std::move(v).error()};
    if (auto s = ts.expect(Token(TokenKind::RParen)); !s) return Err{std::move(s).error()};
    // The function's own closing parenthesis is consumed just above, so this count covers only the
    // ones that came before the function name.
    if (auto s = consume_close_parens(ts, opened); !s) return Err{std::move(s).error()};
    c.kind = CondKind::BeginsWith;
    c.name = std::move(*name);
    c.value = std::move(*v);
    return c;
  }
  auto path = condition::parse_raw_path(ts);
  if (!path) return Err{std::move(path).error()};
  auto name = resolve_path_to_name(*path, tracker);
  if (!name) return Err{std::move(name).error()};
  c.name = std::move(*name);
  // Peeks again because parsing the path moved the stream on to the operator.
  t = ts.peek();
  if (!t) return Err{fill(texts::kUnexpectedEndTemplate, kKeyConditionExpression)};
  // Only these six operators may follow a key attribute. Others that the tokenizer knows, such as
  // <>, reach the default and are named in the message.
  switch (t->kind) {
    case TokenKind::Eq: c.kind = CondKind::Eq; break;
    case TokenKind::Lt: c.kind = CondKind::Lt; break;
    case TokenKind::Le: c.kind = CondKind::Le; break;
    case TokenKind::Gt: c.kind = CondKind::Gt; break;
    case TokenKind::Ge: c.kind = CondKind::Ge; break;
    case TokenKind::Between: c.kind = CondKind::Between; break;
    default: return Err{fill(texts::kUnexpectedOperatorTemplate, {kKeyConditionExpression, t->display()})};
  }
  ts.advance();
  auto v = expect_value_ref(ts);
  if (!v) return Err{std::move(v).error()};
  c.value = std::move(*v);
  if (c.kind == CondKind::Between) {
    // This AND belongs to BETWEEN and is consumed here, so the next AND that parse sees is the one
    // joining two clauses.
    if (auto s = ts.expect(Token(TokenKind::And)); !s) return Err{std::move(s).error()};
    auto h = expect_value_ref(ts);
    if (!h) return Err{std::move(h).error()};
    c.high = std::move(*h);
  }
  if (auto s = consume_close_parens(ts, opened); !s) return Err{std::move(s).error()};
  return c;
}

// Removes parenthesis pairs that enclose the whole list.
void strip_enclosing(std::vector<tokenizer::SpannedToken>& tokens) {
  // Without this, parse_single_condition would take an outer parenthesis as part of the first
  // clause and demand its close before AND. In "(pk = :p AND sk > :s)" the first parenthesis
  // closes at the last token, so the pair goes. In "(pk = :p) AND (sk > :s)" it closes at index 4
  // of 11 tokens, so the list stays as it is.
  while (tokens.size() >= 2 && tokens.front().token.kind == TokenKind::LParen) {
    size_t depth = 0;
    // Starts one past the last index, so a parenthesis that never closes fails the test below and
    // is left for consume_close_parens to report.
    size_t close = tokens.size();
    for (size_t i = 0; i < tokens.size(); ++i) {
      if (tokens[i].token.kind == TokenKind::LParen) ++depth;
      if (tokens[i].token.kind == TokenKind::RParen && --depth == 0) {
        close = i;
        break;
      }
    }
    if (close != tokens.size() - 1) return;
    tokens.pop_back();
    tokens.erase(tokens.begin());
  }
}

std::string short_text(const AttributeValue& v) { return condition::format_av_for_error(v); }

double number_or_zero(const std::string& text) {
  char* end = nullptr;
  double d = std::strtod(text.c_str(), &end);
  // The whole text must be a number: "12" gives 12, while empty text or "12x" gives 0.
  if (end == text.c_str() || *end != '\0') return 0;
  return d;
}

}  // namespace

common::Result<KeyCondition, std::string> parse(std::string_view text, const TrackedExpressionAttributes& tracker) {
  auto tokens = tokenizer::tokenize(text);
  if (!tokens) return Err{invalid(tokens.error().message)};
  // Must run before strip_enclosing, which would remove the doubled pair in "((pk = :p))" and hide
  // it from this check.
  if (auto s = tokenizer::check_redundant_parens(*tokens); !s) return Err{invalid(s.error())};
  strip_enclosing(*tokens);
  TokenStream ts(std::move(*tokens));
  auto first = parse_single_condition(ts, tracker);
  if (!first) return Err{std::move(first).error()};
  KeyCondition out;
  if (is(ts.peek(), TokenKind::And)) {
    ts.advance();
    auto second = parse_single_condition(ts, tracker);
    if (!second) return Err{std::move(second).error()};
    // The clauses may come in either order: "sk < :s AND pk = :p" makes the second one the
    // partition clause. When both are equalities, the first in the text takes that role.
    ParsedCond* partition = nullptr;
    ParsedCond* sort = nullptr;
    if (first->kind == CondKind::Eq) {
      partition = &*first;
      sort = &*second;
    } else if (second->kind == CondKind::Eq) {
      partition = &*second;
      sort = &*first;
    } else {
      return Err{invalid(texts::kPartitionEquality)};
    }
    // Leftover tokens are checked after the roles are chosen, so a missing equality is reported
    // ahead of them. A third clause stops here at its AND.
    if (!ts.at_end()) return Err{unexpected_token(ts)};
    out.pk_name = partition->name;
    out.pk_value = partition->value;
    out.sort = *sort;
    return out;
  }
  // Tested before the leftover tokens, so "pk > :p extra" reports the missing equality and not the
  // extra word.
  if (first->kind != CondKind::Eq) return Err{invalid(texts::kPartitionEquality)};
  if (!ts.at_end()) return Err{unexpected_token(ts)};
  out.pk_name = first->name;
  out.pk_value = first->value;
  return out;
}

// Looks only at the kind of the low bound, so both must already have the same kind. Numbers are
// compared by value because as text "10" sorts before "9". Equal bounds are in order, and kinds
// other than S, B and N pass.
bool between_order_valid(const AttributeValue& low, const AttributeValue& high) {
  switch (low.kind()) {
    case types::Kind::S:
    case types::Kind::B:
      return low.text() <= high.text();
    case types::Kind::N:
      return number_or_zero(high.text()) >= number_or_zero(low.text());
    default:
      return true;
  }
}

std::string format_attr_value_short(const AttributeValue& value) { return short_text(value); }

common::Result<ResolvedKeyCondition, std::string> resolve_values(const KeyCondition& cond,
                                                                 const TrackedExpressionAttributes& tracker) {
  ResolvedKeyCondition out;
  out.pk_name = cond.pk_name;
  auto pk = tracker.resolve_value(cond.pk_value);
  if (!pk) return Err{std::move(pk).error()};
  // The first star unwraps the result and the second follows the pointer in it; the value is
  // copied into the output.
  out.pk_value = **pk;
  if (!cond.sort) return out;
  ResolvedSortKeyCondition s;
  s.kind = cond.sort->kind;
  s.name = cond.sort->name;
  auto v = tracker.resolve_value(cond.sort->value);
  if (!v) return Err{std::move(v).error()};
  s.value = **v;
  if (s.kind == CondKind::Between) {
    auto h = tracker.resolve_value(cond.sort->high);
    if (!h) return Err{std::move(h).error()};
    s.high = **h;
    // Kinds are compared first because between_order_valid relies on their being equal. The flag
    // passed to the message builder is false for a kind mismatch and true for reversed bounds.
    if (s.value.kind() != s.high.kind())
      return Err{condition::between_bounds_error(kKeyConditionExpression, false, s.value, s.high)};
    if (!between_order_valid(s.value, s.high))
      return Err{condition::between_bounds_error(kKeyConditionExpression, true, s.value, s.high)};
  }
  out.sort = std::move(s);
  return out;
}

std::optional<std::string> prefix_successor(std::string_view prefix) {
  // A trailing 0xFF byte cannot be raised, so it is dropped and the byte before it is raised
  // instead. The unsigned cast matters where char is signed, since such a byte would otherwise
  // compare as -1.
  std::string s(prefix);
  while (!s.empty() && static_cast<unsigned char>(s.back()) == 0xFF) s.pop_back();
  if (s.empty()) return std::nullopt;
  // This byte is below 0xFF, so adding one cannot wrap: "S:abc" becomes "S:abd".
  s.back() = static_cast<char>(static_cast<unsigned char>(s.back()) + 1);
  return s;
}

std::vector<std::pair<std::string, std::string>> ResolvedSortKeyCondition::to_sql_conditions() const {
  auto key = [](const AttributeValue& v) { return v.to_key_string().value_or(std::string()); };
  switch (kind) {
    case CondKind::Eq: return {{"=", key(value)}};
    case CondKind::Lt: return {{"<", key(value)}};
    case CondKind::Le: return {{"<=", key(value)}};
    case CondKind::Gt: return {{">", key(value)}};
    case CondKind::Ge: return {{">=", key(value)}};
    case CondKind::Between: return {{">=", key(value)}, {"<=", key(high)}};
    case CondKind::BeginsWith: {
      std::string low = key(value);
      std::vector<std::pair<std::string, std::string>> out = {{">=", low}};
      // For the key text "S:50%_off" the pairs are >= "S:50%_off" and < "S:50%_ofg".
      if (auto up = prefix_successor(low)) out.emplace_back("<", std::move(*up));
      return out;
    }
  }
  // Every enumerator returns inside the switch; this only covers a value outside the enum.
  return {};
}

}  // namespace tessaloy::expressions::key_condition
