/*
 * Parses the text of a condition into a tree, checks the tree against the names and values of a
 * request, and evaluates it for an item. parse() makes tokens and descends from OR through AND and
 * NOT to functions, comparisons and operands. The checks need no item; evaluate() looks operands
 * up in one, with a resolver for #names and :values. Failures travel as texts in results. A
 * missing attribute is no failure but an absent value, which each kind of condition answers in its
 * own way.
 */
#include "engine/expressions/condition.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <set>

#include "common/text/ascii.h"
#include "engine/expressions/paths.h"
#include "engine/expressions/reserved.h"
#include "engine/expressions/texts.h"
#include "engine/expressions/utf8.h"
#include "engine/expressions/value_helpers.h"
#include "common/encoding/base64.h"
#include "engine/types/decimal.h"

namespace tessaloy::expressions::condition {

using common::Err;
using tokenizer::Token;
using tokenizer::TokenKind;
using tokenizer::TokenStream;

namespace {

using Parsed = common::Result<ConditionExpr, std::string>;

// Parentheses and NOT nest by recursion; the bound keeps any input from exhausting the
// stack. Expressions the service accepts (4 KB) never come near it.
constexpr int kMaxNesting = 2048;

// Counts a level for as long as the object lives, so every early return of a parse function gives
// its level back. The count goes up first, so exceeded() includes the current level.
struct DepthGuard {
  int& depth;
  explicit DepthGuard(int& d) : depth(d) { ++depth; }
  ~DepthGuard() { --depth; }
  bool exceeded() const { return depth > kMaxNesting; }
};
// Kept per thread because the parse functions pass no depth along. parse_not() and parse_primary()
// both hold a guard, so a parenthesis costs two levels and a NOT one: inside 1023 nested groups
// the innermost condition sits at depth 2048 and passes this bound, and one more group is refused.
thread_local int t_depth = 0;
using OperandResult = common::Result<Operand, std::string>;

using common::text::fill;
using common::text::to_lower_ascii;

// Accepts null, so the result of peek() can be passed on at the end of the tokens.
bool is(const Token* t, TokenKind k) { return t && t->kind == k; }

ConditionExpr binary(ConditionExpr::Kind kind, ConditionExpr l, ConditionExpr r) {
  ConditionExpr c;
  c.kind = kind;
  c.left = std::make_unique<ConditionExpr>(std::move(l));
  c.right = std::make_unique<ConditionExpr>(std::move(r));
  return c;
}

Parsed parse_or(TokenStream& ts);

OperandResult parse_operand(TokenStream& ts) {
  const Token* t = ts.peek();
  if (!t) return Err{texts::expected_at_end(texts::kWantOperand)};
  // Tested before the path rule, in any letter case and without looking for "(": `size = :n` fails
  // for want of the parenthesis and is not read as an attribute called size.
  if (t->kind == TokenKind::Identifier && to_lower_ascii(t->text) == "size") {
    ts.advance();
    if (auto s = ts.expect(Token(TokenKind::LParen)); !s) return Err{std::move(s).error()};
    auto path = parse_raw_path(ts);
    if (!path) return Err{std::move(path).error()};
    if (auto s = ts.expect(Token(TokenKind::RParen)); !s) return Err{std::move(s).error()};
    return Operand::of_size(std::move(*path));
  }
  if (t->kind == TokenKind::Identifier || t->kind == TokenKind::NameRef) {
    auto path = parse_raw_path(ts);
    if (!path) return Err{std::move(path).error()};
    return Operand::of_path(std::move(*path));
  }
  if (t->kind == TokenKind::ValueRef) {
    std::string text = t->text;
    ts.advance();
    return Operand::of_value(std::move(text));
  }
  return Err{texts::expected_got(texts::kWantOperand, t->display())};
}

// `name` is in lower case and already checked by parse_primary(). The last branch takes whatever
// is not begins_with as contains, so a new function needs a case here as well as a place in the
// caller's list. The attribute_ functions keep their first argument in c.path; begins_with and
// contains keep both in c.operands.
Parsed parse_function(TokenStream& ts, const std::string& name) {
  ts.advance();  // the function name
  if (auto s = ts.expect(Token(TokenKind::LParen)); !s) return Err{std::move(s).error()};
  ConditionExpr c;
  if (name == "attribute_exists" || name == "attribute_not_exists" || name == "attribute_type") {
    // Parsed as a path and not as an operand, so a :value in this place is a syntax error.
    auto path = parse_raw_path(ts);
    if (!path) return Err{std::move(path).error()};
    c.path = std::move(*path);
    if (name == "attribute_type") {
      c.kind = ConditionExpr::Kind::AttributeType;
      if (auto s = ts.expect(Token(TokenKind::Comma)); !s) return Err{std::move(s).error()};
      auto type = parse_operand(ts);
      if (!type) return Err{std::move(type).error()};
      c.operands.push_back(std::move(*type));
    } else {
      c.kind = name == "attribute_exists" ? ConditionExpr::Kind::AttributeExists
                                          : ConditionExpr::Kind::AttributeNotExists;
    }
  } else {
    c.kind = name == "begins_with" ? ConditionExpr::Kind::BeginsWith : ConditionExpr::Kind::Contains;
    auto a = parse_operand(ts);
    if (!a) return Err{std::move(a).error()};
    if (auto s = ts.expect(Token(TokenKind::Comma)); !s) return Err{std::move(s).error()};
    auto b = parse_operand(ts);
    if (!b) return Err{std::move(b).error()};
    c.operands.push_back(std::move(*a));
    c.operands.push_back(std::move(*b));
  }
  if (auto s = ts.expect(Token(TokenKind::RParen)); !s) return Err{std::move(s).error()};
  return c;
}

// Operand 0 is the value under test. After it come the right side of a comparison, the low and
// high bound of BETWEEN, or the candidates of IN; evaluate() and validate_static() rely on these
// positions.
Parsed parse_comparison(TokenStream& ts) {
  auto left = parse_operand(ts);
  if (!left) return Err{std::move(left).error()};
  const Token* t = ts.peek();
  if (!t) return Err{texts::expected(texts::kWantComparison)};
  ConditionExpr c;
  c.operands.push_back(std::move(*left));
  // These six cases leave the operator token for the shared advance() after the switch; BETWEEN
  // and IN consume their own and return from inside it.
  switch (t->kind) {
    case TokenKind::Eq: c.op = CompareOp::Eq; break;
    case TokenKind::Ne: c.op = CompareOp::Ne; break;
    case TokenKind::Lt: c.op = CompareOp::Lt; break;
    case TokenKind::Le: c.op = CompareOp::Le; break;
    case TokenKind::Gt: c.op = CompareOp::Gt; break;
    case TokenKind::Ge: c.op = CompareOp::Ge; break;
    case TokenKind::Between: {
      ts.advance();
      auto low = parse_operand(ts);
      if (!low) return Err{std::move(low).error()};
      // This AND belongs to BETWEEN and has to be consumed here, before parse_and() can see it. In
      // `a BETWEEN :l AND :h AND b = :v` the first AND separates the bounds and the second joins
      // two conditions.
      if (auto s = ts.expect(Token(TokenKind::And)); !s) return Err{std::move(s).error()};
      auto high = parse_operand(ts);
      if (!high) return Err{std::move(high).error()};
      c.kind = ConditionExpr::Kind::Between;
      c.operands.push_back(std::move(*low));
      c.operands.push_back(std::move(*high));
      return c;
    }
    case TokenKind::In: {
      ts.advance();
      if (auto s = ts.expect(Token(TokenKind::LParen)); !s) return Err{std::move(s).error()};
      // An operand is read before a comma is looked for, so both `IN ()` and a comma before the
      // closing parenthesis are errors.
      for (;;) {
        auto cand = parse_operand(ts);
        if (!cand) return Err{std::move(cand).error()};
        c.operands.push_back(std::move(*cand));
        if (!is(ts.peek(), TokenKind::Comma)) break;
        ts.advance();
      }
      if (auto s = ts.expect(Token(TokenKind::RParen)); !s) return Err{std::move(s).error()};
      c.kind = ConditionExpr::Kind::In;
      return c;
    }
    default:
      return Err{texts::expected(texts::kWantComparison)};
  }
  ts.advance();
  auto right = parse_operand(ts);
  if (!right) return Err{std::move(right).error()};
  c.kind = ConditionExpr::Kind::Comparison;
  c.operands.push_back(std::move(*right));
  return c;
}

Parsed parse_primary(TokenStream& ts) {
  DepthGuard guard(t_depth);
  if (guard.exceeded()) return Err{std::string(texts::kExpressionTooLarge)};
  const Token* t = ts.peek();
  // A group holds a whole condition, not an operand: `(a) = :v` fails because ")" stands where the
  // comparison operator of `a` is wanted.
  if (is(t, TokenKind::LParen)) {
    ts.advance();
    auto inner = parse_or(ts);
    if (!inner) return inner;
    if (auto s = ts.expect(Token(TokenKind::RParen)); !s) return Err{std::move(s).error()};
    return inner;
  }
  // A word is taken for a function here when "(" follows it directly; without one it goes on to
  // parse_comparison().
  if (is(t, TokenKind::Identifier) && is(ts.peek(1), TokenKind::LParen)) {
    std::string name = to_lower_ascii(t->text);
    if (name == "attribute_exists" || name == "attribute_not_exists" || name == "attribute_type" ||
        name == "begins_with" || name == "contains") {
      return parse_function(ts, name);
    }
    // size gives a number and not a truth value, so it goes on to parse_comparison(), as in
    // `size(a) > :n`. Other names are refused in the spelling the caller used, not in lower case.
    if (name != "size") return Err{std::string(texts::kInvalidFunctionPrefix) + t->text};
  }
  return parse_comparison(ts);
}

// NOT binds tighter than AND but looser than a comparison: `NOT a = :x AND b = :y` becomes
// And(Not(a = :x), b = :y). The call to itself admits a row of NOTs, and the guard bounds its
// length.
Parsed parse_not(TokenStream& ts) {
  DepthGuard guard(t_depth);
  if (guard.exceeded()) return Err{std::string(texts::kExpressionTooLarge)};
  if (is(ts.peek(), TokenKind::Not)) {
    ts.advance();
    auto inner = parse_not(ts);
    if (!inner) return inner;
    ConditionExpr c;
    c.kind = ConditionExpr::Kind::Not;
    c.left = std::make_unique<ConditionExpr>(std::move(*inner));
    return c;
  }
  return parse_primary(ts);
}

Parsed parse_and(TokenStream& ts) {
  auto left = parse_not(ts);
  if (!left) return left;
  ConditionExpr acc = std::move(*left);
  while (is(ts.peek(), TokenKind::And)) {
    ts.advance();
    auto right = parse_not(ts);
    if (!right) return right;
    // acc is moved into the parameters of binary() before the result is assigned back to it.
    // Chains group to the left: x AND y AND z becomes And(And(x, y), z), which keeps evaluation in
    // the order of the text.
    acc = binary(ConditionExpr::Kind::And, std::move(acc), std::move(*right));
  }
  return acc;
}

// The entry of the grammar and its loosest operator: x OR y AND z becomes Or(x, And(y, z)),
// because parse_and() takes the whole AND chain first.
Parsed parse_or(TokenStream& ts) {
  auto left = parse_and(ts);
  if (!left) return left;
  ConditionExpr acc = std::move(*left);
  while (is(ts.peek(), TokenKind::Or)) {
    ts.advance();
    auto right = parse_and(ts);
    if (!right) return right;
    acc = binary(ConditionExpr::Kind::Or, std::move(acc), std::move(*right));
  }
  return acc;
}

// The reserved word test is for names written out in the expression. A #name enters the path as it
// stands, "#" included, and is resolved by the later steps that use the path.
common::Result<std::string, std::string> path_name_step(const Token& t) {
  if (t.kind == TokenKind::Identifier) {
    if (reserved::is_reserved_keyword(t.text)) return Err{texts::reserved_keyword(t.text)};
    return t.text;
  }
  return t.text;  // NameRef: never tested
}

}  // namespace

// Reads as far as the path goes and leaves the next token to the caller: `a.b[2] = :v` gives
// attribute a, attribute b and index 2, and stops at "=". After an error some tokens may already
// be consumed, so the stream cannot be used to try another rule.
common::Result<Path, std::string> parse_raw_path(TokenStream& ts) {
  const Token* t = ts.peek();
  if (!t) return Err{texts::expected_at_end(texts::kWantAttributeName)};
  if (t->kind != TokenKind::Identifier && t->kind != TokenKind::NameRef)
    return Err{texts::expected_got(texts::kWantAttributeName, t->display())};
  Path path;
  {
    auto name = path_name_step(*t);
    if (!name) return Err{std::move(name).error()};
    path.push_back(PathElement::attribute(std::move(*name)));
    ts.advance();
  }
  for (;;) {
    t = ts.peek();
    if (is(t, TokenKind::LBracket)) {
      ts.advance();
      const Token* n = ts.peek();
      if (!n) return Err{texts::expected(texts::kWantNumberInBrackets)};
      if (n->kind != TokenKind::Number) return Err{texts::expected_got(texts::kWantNumberInBrackets, n->display())};
      uint64_t index = 0;
      for (char c : n->text) {
        uint64_t d = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, so index * 10 + d cannot wrap. For 18446744073709551615 the
        // last step has index 1844674407370955161 and d = 5, and the limit is just that index;
        // with a last digit of 6 the limit drops by one and the number is refused.
        if (index > (UINT64_MAX - d) / 10) return Err{std::string(texts::kInvalidIndexPrefix) + n->text};
        index = index * 10 + d;
      }
      ts.advance();
      if (auto s = ts.expect(Token(TokenKind::RBracket)); !s) return Err{std::move(s).error()};
      path.push_back(PathElement::index(index));
    } else if (is(t, TokenKind::Dot)) {
      ts.advance();
      const Token* n = ts.peek();
      if (!n) return Err{texts::expected(texts::kWantNameAfterDot)};
      if (n->kind != TokenKind::Identifier && n->kind != TokenKind::NameRef)
        return Err{texts::expected_got(texts::kWantNameAfterDot, n->display())};
      auto name = path_name_step(*n);
      if (!name) return Err{std::move(name).error()};
      path.push_back(PathElement::attribute(std::move(*name)));
      ts.advance();
    } else {
      return path;
    }
  }
}

common::Result<ConditionExpr, std::string> parse(std::string_view text) {
  auto tokens = tokenizer::tokenize(text);
  if (!tokens) return Err{tokens.error().message};
  // Runs before the grammar, so its refusal wins over a syntax error elsewhere in the text.
  if (auto s = tokenizer::check_redundant_parens(*tokens); !s) return Err{std::move(s).error()};
  TokenStream ts(std::move(*tokens));
  auto cond = parse_or(ts);
  // The refusal of over-deep nesting is worded as the service words an over-long expression.
  if (!cond && cond.error() == texts::kExpressionTooLarge) {
    return Err{fill(texts::kExpressionSizeTemplate, {texts::kExpressionTooLarge, std::to_string(text.size())})};
  }
  if (!cond) return cond;
  // parse_or() stops at the first token it cannot use and reports success for what came before. In
  // `a = :v b` it returns after :v, and without this test the trailing b would be ignored.
  if (!ts.at_end()) return Err{texts::syntax_error(ts.peek()->display())};
  return cond;
}

// ---- walks ----

namespace {

// Visits every operand and function path of the condition in walk order.
template <class OnOperand, class OnPath>
void walk(const ConditionExpr& c, OnOperand&& on_operand, OnPath&& on_path) {
  // Left goes before right and a function's path before its operands, so visits follow the order
  // of the text. A callback cannot stop the walk; callers that want the first hit keep a flag and
  // ignore later visits.
  switch (c.kind) {
    case ConditionExpr::Kind::And:
    case ConditionExpr::Kind::Or:
      walk(*c.left, on_operand, on_path);
      walk(*c.right, on_operand, on_path);
      return;
    case ConditionExpr::Kind::Not:
      walk(*c.left, on_operand, on_path);
      return;
    case ConditionExpr::Kind::AttributeExists:
    case ConditionExpr::Kind::AttributeNotExists:
      on_path(c.path);
      return;
    case ConditionExpr::Kind::AttributeType:
      on_path(c.path);
      for (const auto& o : c.operands) on_operand(o);
      return;
    // Comparison, BETWEEN, IN, begins_with and contains keep all they refer to in c.operands. A
    // new kind that uses c.path needs its own case, or its path would be skipped by every check
    // built on this walk.
    default:
      for (const auto& o : c.operands) on_operand(o);
      return;
  }
}

// The top-level name of a path with #names resolved; nothing for an undefined #name.
std::optional<std::string> top_name(const Path& path, const ExpressionAttributeNames* names) {
  if (path.empty()) return std::nullopt;
  const std::string* n = path.front().attribute_name();
  // A path that begins with an index has no top-level name.
  if (!n) return std::nullopt;
  if (!n->empty() && (*n)[0] == '#') {
    if (!names) return std::nullopt;
    auto it = names->find(*n);
    if (it == names->end()) return std::nullopt;
    return it->second;
  }
  return *n;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// Checks what can be decided without an item: a BETWEEN whose bounds are both :values. The bounds
// must have the same kind and the low one must not exceed the high one, so 5 and 3 are refused
// while 3 and 3 pass. A bound that is a path, or a :value without a definition, is passed over
// here.
common::Status validate_static(const ConditionExpr& cond, const ExpressionAttributeValues* values) {
  switch (cond.kind) {
    case ConditionExpr::Kind::And:
    case ConditionExpr::Kind::Or: {
      if (auto s = validate_static(*cond.left, values); !s) return s;
      return validate_static(*cond.right, values);
    }
    case ConditionExpr::Kind::Not:
      return validate_static(*cond.left, values);
    case ConditionExpr::Kind::Between: {
      const Operand& lo = cond.operands[1];
      const Operand& hi = cond.operands[2];
      if (lo.kind != Operand::Kind::Value || hi.kind != Operand::Kind::Value || !values) return {};
      auto l = values->find(lo.value);
      auto h = values->find(hi.value);
      if (l == values->end() || h == values->end()) return {};
      if (l->second.kind() != h->second.kind())
        return Err{between_bounds_error(texts::kConditionExpression, false, l->second, h->second)};
      if (compare_values(l->second, CompareOp::Gt, h->second))
        return Err{between_bounds_error(texts::kConditionExpression, true, l->second, h->second)};
      return {};
    }
    default:
      return {};
  }
}

// Reports the first #name in text order that has no definition, at any step of a path, so the #b
// in `a.#b` counts too. With a null map every #name is undefined.
common::Status validate_name_refs(const ConditionExpr& cond, const ExpressionAttributeNames* names) {
  std::optional<std::string> first;
  auto check_path = [&](const Path& path) {
    if (first) return;
    for (const auto& step : path) {
      if (!step.is_name_placeholder()) continue;
      const std::string& n = *step.attribute_name();
      if (!names || names->find(n) == names->end()) {
        first = n;
        return;
      }
    }
  };
  walk(
      cond,
      [&](const Operand& o) {
        // Whatever is not a :value has a path, and that includes the argument of size().
        if (o.kind != Operand::Kind::Value) check_path(o.path);
      },
      check_path);
  if (first) return Err{std::string(texts::kUndefinedNamePrefix) + *first};
  return {};
}

// Refuses a begins_with whose prefix is a :value other than a string or binary, and a contains
// whose two operands are equal. A prefix that is a path has no known kind yet; evaluate() answers
// false if it turns out wrong. Undefined :values are passed over here.
common::Status validate_operand_semantics(const ConditionExpr& cond, const ExpressionAttributeNames* names,
                                          const ExpressionAttributeValues* values) {
  switch (cond.kind) {
    case ConditionExpr::Kind::And:
    case ConditionExpr::Kind::Or: {
      if (auto s = validate_operand_semantics(*cond.left, names, values); !s) return s;
      return validate_operand_semantics(*cond.right, names, values);
    }
    case ConditionExpr::Kind::Not:
      return validate_operand_semantics(*cond.left, names, values);
    case ConditionExpr::Kind::BeginsWith: {
      const Operand& prefix = cond.operands[1];
      if (prefix.kind != Operand::Kind::Value || !values) return {};
      auto it = values->find(prefix.value);
      if (it == values->end()) return {};
      types::Kind k = it->second.kind();
      if (k != types::Kind::S && k != types::Kind::B) {
        return Err{fill(texts::kOperandTypeTemplate,
                        {fill(texts::kOperatorOrFunctionTemplate, "begins_with"), types::kind_name(k)})};
      }
      return {};
    }
    case ConditionExpr::Kind::Contains: {
      const Operand& a = cond.operands[0];
      const Operand& b = cond.operands[1];
      if (!(a == b)) return {};
      std::string shown = a.kind == Operand::Kind::Value ? a.value : render_operand_path(a.path, names);
      return Err{fill(texts::kDistinctOperandTemplate, {fill(texts::kOperatorTemplate, "contains"), shown})};
    }
    default:
      return {};
  }
}

// Finds a path that reaches inside a key attribute, such as `pk.a` or `pk[0]`; a path of one step
// is an ordinary use and passes. The number in the result is 0 for a name in `first` and 1 for one
// in `second`, and a name in both gives 0. The name is compared after #names are resolved, so
// `#k.a` with #k = pk is found as well.
std::optional<std::pair<std::string, int>> check_non_scalar_key_access(
    const ConditionExpr& cond, const ExpressionAttributeNames* names, const std::vector<std::string>& first,
    const std::vector<std::string>& second) {
  std::optional<std::pair<std::string, int>> found;
  auto check_path = [&](const Path& path) {
    if (found || path.size() < 2) return;
    auto name = top_name(path, names);
    if (!name) return;
    if (std::find(first.begin(), first.end(), *name) != first.end()) {
      found = std::make_pair(*name, 0);
    } else if (std::find(second.begin(), second.end(), *name) != second.end()) {
      found = std::make_pair(*name, 1);
    }
  };
  walk(
      cond,
      [&](const Operand& o) {
        if (o.kind != Operand::Kind::Value) check_path(o.path);
      },
      check_path);
  return found;
}

// The set makes the result sorted and free of duplicates: `b = :v AND a.x = :w AND b = :u` gives
// a, b. The argument of size() counts like any path, while :values and undefined #names add
// nothing.
std::vector<std::string> extract_top_level_attributes(const ConditionExpr& cond,
                                                      const ExpressionAttributeNames* names) {
  std::set<std::string> out;
  std::function<void(const ConditionExpr&)> visit = [&](const ConditionExpr& c) {
    switch (c.kind) {
      case ConditionExpr::Kind::And:
      case ConditionExpr::Kind::Or:
        visit(*c.left);
        visit(*c.right);
        return;
      case ConditionExpr::Kind::Not:
        visit(*c.left);
        return;
      case ConditionExpr::Kind::AttributeExists:
      case ConditionExpr::Kind::AttributeNotExists:
      case ConditionExpr::Kind::AttributeType:
        if (auto n = top_name(c.path, names)) out.insert(*n);
        return;  // not the type operand of attribute_type
      default:
        for (const auto& o : c.operands) {
          if (o.kind == Operand::Kind::Value) continue;
          if (auto n = top_name(o.path, names)) out.insert(*n);
        }
    }
  };
  visit(cond);
  return {out.begin(), out.end()};
}

// Resolves the references on both sides of each AND and OR, which evaluate() does not do when the
// left side settles the answer. After the first failure nothing more is resolved, and that failure
// is the one returned.
common::Status track_references(const ConditionExpr& cond, const TrackedExpressionAttributes& resolver) {
  std::optional<std::string> failure;
  auto track_path = [&](const Path& path) {
    for (const auto& step : path) {
      if (failure) return;
      if (!step.is_name_placeholder()) continue;
      auto r = resolver.resolve_name(*step.attribute_name());
      if (!r) failure = std::move(r).error();
    }
  };
  walk(
      cond,
      [&](const Operand& o) {
        if (failure) return;
        if (o.kind == Operand::Kind::Value) {
          auto r = resolver.resolve_value(o.value);
          if (!r) failure = std::move(r).error();
        } else {
          track_path(o.path);
        }
      },
      [&](const Path& p) {
        if (!failure) track_path(p);
      });
  if (failure) return Err{std::move(*failure)};
  return {};
}

void walk_operand(const Operand& operand, const TrackedExpressionAttributes& tracker) {
  if (operand.kind == Operand::Kind::Value) {
    tracker.record_value(operand.value);
  } else {
    tracker.record_path(operand.path);
  }
}

// Records the references without resolving them, so it has no failure to return, unlike
// track_references().
void walk_condition(const ConditionExpr& cond, const TrackedExpressionAttributes& tracker) {
  walk(
      cond, [&](const Operand& o) { walk_operand(o, tracker); },
      [&](const Path& p) { tracker.record_path(p); });
}

// ---- evaluation ----

namespace {

// An operand's value for one item, borrowed where possible.
struct Resolved {
  // Set when the value is borrowed from the item or the :values, which then have to outlive this
  // struct. `owned` holds a value made during evaluation, such as a size. With neither set the
  // operand is absent.
  const AttributeValue* ptr = nullptr;
  std::optional<AttributeValue> owned;
  // Worked out on each call and not stored: a kept pointer into `owned` would dangle once the
  // struct is moved into a result.
  const AttributeValue* get() const { return owned ? &*owned : ptr; }
  explicit operator bool() const { return get() != nullptr; }
};

common::Result<const AttributeValue*, std::string> lookup_path(const Path& path, const Item& item,
                                                               const TrackedExpressionAttributes& resolver) {
  // A path without #names can be looked up as it is, which spares building a resolved one. Success
  // with a null pointer means that the item has nothing at the path; an error means that a #name
  // could not be resolved.
  bool needs = std::any_of(path.begin(), path.end(), [](const PathElement& e) { return e.is_name_placeholder(); });
  if (!needs) return find_path(item, path);
  auto resolved = resolve_path_elements(path, resolver);
  if (!resolved) return Err{std::move(resolved).error()};
  return find_path(item, *resolved);
}

// UTF-16 code units of a UTF-8 text.
uint64_t utf16_length(std::string_view s) {
  uint64_t n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    // A lead byte from 0xF0 up starts a four-byte sequence, a code point above U+FFFF, which takes
    // two units in UTF-16. A text of "a", U+20AC and U+1F600 has 1 + 3 + 4 bytes and counts 1 + 1
    // + 2 = 4.
    n += (c >= 0xF0) ? 2 : 1;
  }
  return n;
}

common::Result<Resolved, std::string> resolve(const Operand& operand, const Item& item,
                                              const TrackedExpressionAttributes& resolver) {
  Resolved out;
  switch (operand.kind) {
    case Operand::Kind::Value: {
      auto v = resolver.resolve_value(operand.value);
      if (!v) return Err{std::move(v).error()};
      out.ptr = *v;
      return out;
    }
    case Operand::Kind::Path: {
      auto v = lookup_path(operand.path, item, resolver);
      if (!v) return Err{std::move(v).error()};
      out.ptr = *v;
      return out;
    }
    case Operand::Kind::Size: {
      auto v = lookup_path(operand.path, item, resolver);
      if (!v) return Err{std::move(v).error()};
      const AttributeValue* a = *v;
      // The size of a missing attribute is absent, not 0, so `size(a) < :n` is false for an item
      // without a.
      if (!a) return out;
      uint64_t size;
      switch (a->kind()) {
        case types::Kind::S: size = utf16_length(a->text()); break;
        case types::Kind::B: size = a->text().size(); break;
        case types::Kind::SS:
        case types::Kind::NS:
        case types::Kind::BS: size = a->members().size(); break;
        case types::Kind::L: size = a->list().size(); break;
        case types::Kind::M: size = a->map().size(); break;
        // Numbers, booleans and nulls have no size; the operand is then absent as if the attribute
        // were missing, and no error is raised.
        default: return out;
      }
      // The size becomes a number value, so compare_values() treats it like any other number.
      out.owned = AttributeValue::n(std::to_string(size));
      return out;
    }
  }
  return out;
}

bool order_result(int cmp, CompareOp op) {
  switch (op) {
    case CompareOp::Eq: return cmp == 0;
    case CompareOp::Ne: return cmp != 0;
    case CompareOp::Lt: return cmp < 0;
    case CompareOp::Le: return cmp <= 0;
    case CompareOp::Gt: return cmp > 0;
    case CompareOp::Ge: return cmp >= 0;
  }
  return false;
}

// Up to 15 digits and no exponent: a double holds the number exactly enough.
bool fast_number(std::string_view s, double& out) {
  // Digits count wherever they stand, leading zeros included, so 0.001 counts four. Counting too
  // many only sends a number to the slower Decimal path.
  int digits = 0;
  for (char c : s) {
    if (c == 'e' || c == 'E') return false;
    if (c >= '0' && c <= '9') ++digits;
  }
  // Doubles keep apart any two numbers of up to 15 significant digits. Beyond that they may merge:
  // 9007199254740993 and 9007199254740992 become the same double and would compare as equal.
  if (digits > 15) return false;
  // strtod needs a terminated string, which a string_view does not promise.
  std::string buf(s);
  char* end = nullptr;
  errno = 0;
  out = std::strtod(buf.c_str(), &end);
  // Rejects a text with no number in it, one with characters left over and one out of range; the
  // caller then tries Decimal.
  if (end == buf.c_str() || *end != '\0' || errno == ERANGE) return false;
  return std::isfinite(out);
}

std::optional<int> compare_numbers(std::string_view a, std::string_view b) {
  double x, y;
  // Both sides have to qualify. If one does not, both are parsed again as Decimal, so a double is
  // not compared with a decimal.
  if (fast_number(a, x) && fast_number(b, y)) return x < y ? -1 : (x > y ? 1 : 0);
  auto da = types::Decimal::parse(a);
  auto db = types::Decimal::parse(b);
  if (!da || !db) return std::nullopt;
  auto c = *da <=> *db;
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Equality at any depth: lists element by element in order, maps member by member (same
// names, equal values); scalars and sets inside compare as they do on their own, so numbers
// by value and sets as sets.
bool values_equal(const AttributeValue& left, const AttributeValue& right) {
  if (left.kind() != right.kind()) return false;
  if (const auto* l = left.if_l()) {
    const auto& r = right.list();
    if (l->size() != r.size()) return false;
    for (std::size_t i = 0; i < l->size(); ++i) {
      if (!values_equal((*l)[i], r[i])) return false;
    }
    return true;
  }
  if (const auto* l = left.if_m()) {
    const auto& r = right.map();
    // With the sizes equal, the one end test in the loop below serves both iterators.
    if (l->size() != r.size()) return false;
    // Both maps iterate in name order, so equal maps pair up member by member.
    for (auto a = l->begin(), b = r.begin(); a != l->end(); ++a, ++b) {
      if (a->first != b->first || !values_equal(a->second, b->second)) return false;
    }
    return true;
  }
  // Lists and maps were handled above, so compare_values() gets scalars and sets here. It sends
  // lists and maps back to this function, so without those branches the two would call each other
  // without end.
  return compare_values(left, CompareOp::Eq, right);
}

}  // namespace

bool compare_values(const AttributeValue& left, CompareOp op, const AttributeValue& right) {
  // Values of different kinds are unequal and have no order: the string "1" <> the number 1 holds,
  // and the other five operators do not.
  if (left.kind() != right.kind()) return op == CompareOp::Ne;
  switch (left.kind()) {
    case types::Kind::S:
    case types::Kind::B:
      // std::string compares bytes as unsigned, so "Z" sorts before "a", a prefix before the
      // longer text, and UTF-8 texts by code point.
      return order_result(left.text().compare(right.text()), op);
    case types::Kind::N: {
      auto c = compare_numbers(left.text(), right.text());
      // When a number cannot be parsed no operator holds, Ne included.
      if (!c) return false;
      return order_result(*c, op);
    }
    case types::Kind::Bool:
    case types::Kind::Null:
      if (op == CompareOp::Eq) return left.flag() == right.flag();
      if (op == CompareOp::Ne) return left.flag() != right.flag();
      return false;
    case types::Kind::SS:
    case types::Kind::BS: {
      if (op != CompareOp::Eq && op != CompareOp::Ne) return false;
      // Sorted copies make the comparison independent of member order and leave the operands
      // untouched.
      auto a = left.members();
      auto b = right.members();
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      // For Ne the right side is false, so the result is true just when the sets differ.
      return (a == b) == (op == CompareOp::Eq);
    }
    case types::Kind::NS: {
      // Different sizes settle the matter without comparing members: Ne holds and the other
      // operators do not.
      if (left.members().size() != right.members().size()) return op == CompareOp::Ne;
      auto eq = number_sets_equal(left.members(), right.members());
      if (!eq) return false;
      if (op == CompareOp::Eq) return *eq;
      if (op == CompareOp::Ne) return !*eq;
      return false;
    }
    case types::Kind::L:
    case types::Kind::M:
      // Lists and maps have equality but no order.
      if (op == CompareOp::Eq) return values_equal(left, right);
      if (op == CompareOp::Ne) return !values_equal(left, right);
      return false;
  }
  return false;
}

common::Result<std::optional<AttributeValue>, std::string> resolve_operand(
    const Operand& operand, const Item& item, const TrackedExpressionAttributes& resolver) {
  auto r = resolve(operand, item, resolver);
  if (!r) return Err{std::move(r).error()};
  if (!*r) return std::optional<AttributeValue>();
  // Copies the value out, so the result stays valid after the item and the resolver are gone. A
  // missing attribute came back above as an empty optional inside a successful result.
  return std::optional<AttributeValue>(*r->get());
}

// Errors come from references that do not resolve; missing attributes and unsuitable kinds give a
// plain true or false. The tree has to have the shape parse() builds, because operand positions
// and child pointers are used without a test.
common::Result<bool, std::string> evaluate(const ConditionExpr& c, const Item& item,
                                           const TrackedExpressionAttributes& resolver) {
  using K = ConditionExpr::Kind;
  switch (c.kind) {
    case K::Comparison: {
      auto l = resolve(c.operands[0], item, resolver);
      if (!l) return Err{std::move(l).error()};
      auto r = resolve(c.operands[1], item, resolver);
      if (!r) return Err{std::move(r).error()};
      // With either side absent just `<>` holds. That includes both being absent: `a = b` is false
      // for an item that has neither.
      if (!*l || !*r) return c.op == CompareOp::Ne;
      return compare_values(*l->get(), c.op, *r->get());
    }
    case K::Between: {
      auto v = resolve(c.operands[0], item, resolver);
      if (!v) return Err{std::move(v).error()};
      auto lo = resolve(c.operands[1], item, resolver);
      if (!lo) return Err{std::move(lo).error()};
      auto hi = resolve(c.operands[2], item, resolver);
      if (!hi) return Err{std::move(hi).error()};
      if (!*v || !*lo || !*hi) return false;
      // Both ends are included, so 1 and 5 lie between 1 and 5. A bound of another kind makes its
      // comparison false, and so do bounds in the wrong order that validate_static() could not see
      // because they are paths.
      return compare_values(*v->get(), CompareOp::Ge, *lo->get()) &&
             compare_values(*v->get(), CompareOp::Le, *hi->get());
    }
    case K::In: {
      auto v = resolve(c.operands[0], item, resolver);
      if (!v) return Err{std::move(v).error()};
      // Answers before the candidates are looked at, so a reference among them that does not
      // resolve goes unreported here.
      if (!*v) return false;
      for (size_t i = 1; i < c.operands.size(); ++i) {
        auto cand = resolve(c.operands[i], item, resolver);
        if (!cand) return Err{std::move(cand).error()};
        // An absent candidate is skipped and does not match. The first match ends the search, and
        // later candidates are not resolved.
        if (*cand && compare_values(*v->get(), CompareOp::Eq, *cand->get())) return true;
      }
      return false;
    }
    case K::AttributeExists:
    case K::AttributeNotExists: {
      auto v = lookup_path(c.path, item, resolver);
      if (!v) return Err{std::move(v).error()};
      // Being found must agree with what is asked: for attribute_not_exists the right side is
      // false, so a null pointer gives true.
      return (*v != nullptr) == (c.kind == K::AttributeExists);
    }
    case K::AttributeType: {
      auto v = lookup_path(c.path, item, resolver);
      if (!v) return Err{std::move(v).error()};
      auto t = resolve(c.operands[0], item, resolver);
      if (!t) return Err{std::move(t).error()};
      // The wanted type has to be a string, and the next line compares it exactly with the kind's
      // name, letter case included.
      if (!*v || !*t || !t->get()->is(types::Kind::S)) return false;
      return t->get()->text() == types::kind_name((*v)->kind());
    }
    case K::BeginsWith: {
      auto s = resolve(c.operands[0], item, resolver);
      if (!s) return Err{std::move(s).error()};
      auto p = resolve(c.operands[1], item, resolver);
      if (!p) return Err{std::move(p).error()};
      if (!*s || !*p) return false;
      const AttributeValue& a = *s->get();
      const AttributeValue& b = *p->get();
      if (a.kind() != b.kind() || (a.kind() != types::Kind::S && a.kind() != types::Kind::B)) return false;
      // Compares bytes, for strings and binaries alike. An empty prefix matches any value of the
      // same kind.
      return starts_with(a.text(), b.text());
    }
    case K::Contains: {
      auto s = resolve(c.operands[0], item, resolver);
      if (!s) return Err{std::move(s).error()};
      auto x = resolve(c.operands[1], item, resolver);
      if (!x) return Err{std::move(x).error()};
      if (!*s || !*x) return false;
      const AttributeValue& a = *s->get();
      const AttributeValue& b = *x->get();
      auto member_of = [&](types::Kind set_kind, types::Kind elem_kind) {
        if (a.kind() != set_kind || b.kind() != elem_kind) return false;
        const auto& m = a.members();
        return std::find(m.begin(), m.end(), b.text()) != m.end();
      };
      switch (a.kind()) {
        case types::Kind::S:
        case types::Kind::B:
          // A search for a run of bytes; an empty operand is found in any value of the same kind.
          return b.kind() == a.kind() && a.text().find(b.text()) != std::string::npos;
        case types::Kind::SS: return member_of(types::Kind::SS, types::Kind::S);
        case types::Kind::NS: return member_of(types::Kind::NS, types::Kind::N);
        case types::Kind::BS: return member_of(types::Kind::BS, types::Kind::B);
        case types::Kind::L:
          // An element has to equal the operand as a whole. Since compare_values() decides, 1
          // matches an element 1.0, and a list or map operand is compared at every depth.
          for (const auto& e : a.list()) {
            if (compare_values(e, CompareOp::Eq, b)) return true;
          }
          return false;
        default:
          return false;
      }
    }
    case K::And: {
      auto l = evaluate(*c.left, item, resolver);
      // Returns an error and a false alike. The right side is then not evaluated, so a reference
      // in it that does not resolve goes unnoticed here.
      if (!l || !*l) return l;
      return evaluate(*c.right, item, resolver);
    }
    case K::Or: {
      auto l = evaluate(*c.left, item, resolver);
      // The mirror of And: an error or a true on the left ends the evaluation.
      if (!l || *l) return l;
      return evaluate(*c.right, item, resolver);
    }
    case K::Not: {
      auto r = evaluate(*c.left, item, resolver);
      if (!r) return r;
      // Turns around the answers for missing attributes too: `NOT a < :n` is true for an item
      // without a, because the comparison inside is false.
      return !*r;
    }
  }
  return false;
}

common::Result<bool, std::string> evaluate_without_tracking(const ConditionExpr& cond, const Item& item,
                                                            const ExpressionAttributeNames* names,
                                                            const ExpressionAttributeValues* values) {
  auto resolver = TrackedExpressionAttributes::without_tracking(names, values);
  return evaluate(cond, item, resolver);
}

namespace {

// A member text in the quoted form of the short value texts.
void append_quoted_member(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Each `continue` in these cases goes to the while loop, so an escaped character does not
    // reach the plain push_back() further down.
    switch (c) {
      case '\\': out += "\\\\"; ++i; continue;
      case '"': out += "\\\""; ++i; continue;
      case '\0': out += "\\0"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7f) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", c);
      out += buf;
      ++i;
      continue;
    }
    out.push_back(static_cast<char>(c));
    ++i;
  }
  out.push_back('"');
}

}  // namespace

std::string between_bounds_error(std::string_view expression, bool same_type, const AttributeValue& low,
                                 const AttributeValue& high) {
  // same_type tells which rule was broken: true means that the bounds are in the wrong order,
  // false that their kinds differ.
  std::string message(same_type ? texts::kBetweenOrder : texts::kBetweenTypes);
  message += fill(texts::kBetweenBoundsTemplate, {format_av_for_error(low), format_av_for_error(high)});
  return texts::invalid(expression, message);
}

std::string format_av_for_error(const AttributeValue& v) {
  switch (v.kind()) {
    case types::Kind::S: return "S:" + v.text();
    case types::Kind::N: return "N:" + v.text();
    // Binary is shown in Base64 because its raw bytes need not be printable text.
    case types::Kind::B: return "B:" + common::encoding::encode(v.text());
    case types::Kind::Bool: return std::string("BOOL:") + (v.flag() ? "true" : "false");
    case types::Kind::Null: return "NULL:true";
    case types::Kind::SS:
    case types::Kind::NS: {
      std::string out = v.is(types::Kind::SS) ? "SS:[" : "NS:[";
      bool first = true;
      for (const auto& m : v.members()) {
        if (!first) out += ", ";
        first = false;
        append_quoted_member(out, m);
      }
      out += "]";
      return out;
    }
    // Binary sets, lists and maps are shown by kind alone, so their contents cannot make the
    // message longer.
    case types::Kind::BS: return "BS:[...]";
    case types::Kind::L: return "L:[...]";
    case types::Kind::M: return "M:{...}";
  }
  return {};
}

}  // namespace tessaloy::expressions::condition
