/*
 * Turns update text into lists of SET, REMOVE, ADD and DELETE actions, checks them against a
 * request's placeholders and applies them to an item. parse feeds one TokenStream through the
 * section parsers; track_references then checks definitions, value types and path overlaps; apply
 * does the writes. Set values and operands contain each other, so parsing, checking, recording and
 * evaluating each recurse between or through the two. Failures travel as message strings through
 * QV_TRY, and the first one ends the call. In apply, SET operands are read from a copy taken at
 * the start, while writes go to the item directly and stay there if a later action fails.
 */
#include "engine/expressions/update.h"

#include <algorithm>

#include "common/text/ascii.h"
#include "engine/expressions/condition.h"
#include "engine/expressions/paths.h"
#include "engine/expressions/texts.h"
#include "engine/expressions/utf8.h"
#include "engine/expressions/value_helpers.h"
#include "engine/types/number.h"

namespace tessaloy::expressions::update {

using common::Err;
using common::text::fill;
using tokenizer::SpannedToken;
using tokenizer::Token;
using tokenizer::TokenKind;
using tokenizer::TokenStream;

namespace {

// Operands nest through parentheses and function arguments; each level costs parser,
// evaluator and destructor stack. A text within the service's 4 KB expression limit cannot
// nest this deep, so the bound refuses nothing the service accepts.
constexpr std::size_t kMaxOperandNesting = 2048;
// Both function names must stay in lower case, since is_identifier lowers only the token's text
// before comparing.
constexpr std::string_view kIfNotExists = "if_not_exists";
constexpr std::string_view kListAppend = "list_append";

// The limits every stored number meets: at most 38 significant digits, and the leading
// digit between 10^-130 and 10^125 in magnitude (written as 0.d x 10^e, e in -129..126).
constexpr std::size_t kMaxSignificantDigits = 38;
constexpr std::int64_t kMaxLeadExponent = 126;
constexpr std::int64_t kMinLeadExponent = -129;
// Magnitudes below 10^-6 are written with an exponent.
constexpr std::int64_t kSmallestPlainExponent = -6;

Err<std::string> fail(std::string_view message) { return Err{std::string(message)}; }

// "Invalid UpdateExpression: {message}".
std::string invalid_update(std::string_view message) { return texts::invalid(texts::kUpdateExpression, message); }

// "Incorrect number of operands ...; operator or function: {function}, number of operands: 1".
std::string one_operand(std::string_view function) {
  // The inner fill names the function and its result becomes the first field of the outer
  // template.
  return invalid_update(fill(texts::kOperandCountTemplate, {fill(texts::kOperatorOrFunctionTemplate, function), "1"}));
}

// The operand-type refusal naming `op` as `role` (kOperatorTemplate or kOperatorOrFunctionTemplate).
std::string operand_type_message(std::string_view role, std::string_view op, types::Kind kind) {
  return invalid_update(fill(texts::kOperandTypeTemplate, {fill(role, op), type_name(kind)}));
}

using common::text::is_ascii_space;
using common::text::to_lower_ascii;

// Accepts null, so the result of peek() can be passed directly even at the end of the tokens.
bool is(const Token* t, TokenKind k) { return t && t->kind == k; }

bool is_identifier(const Token* t, std::string_view lower_name) {
  return is(t, TokenKind::Identifier) && to_lower_ascii(t->text) == lower_name;
}

// The character at `pos` as message text, and how many bytes it takes.
std::pair<std::string_view, std::size_t> char_at(std::string_view text, std::size_t pos) {
  char32_t ignored = 0;
  const std::size_t len = utf8::decode(text, pos, ignored);
  // A decoded length of 0 means no well-formed character starts here. The replacement character
  // then stands for one byte, so a caller still moves forward.
  if (len == 0) return {tokenizer::kReplacementCharacter, 1};
  return {text.substr(pos, len), len};
}

// The top-level failure at the token `at`: the token as written, and the text from it to
// the end of the token after it.
std::string unexpected_token(std::string_view text, const TokenStream& ts) {
  // The current token is dereferenced without a test, so this may be called only while the stream
  // has one, as in parse_text's loop.
  const SpannedToken* here = ts.peek_spanned();
  const SpannedToken* next = ts.peek_spanned(1);
  std::string_view token = text.substr(here->span.start, here->span.len);
  std::string_view near = token;
  // The slice is cut from the original text and keeps its spacing. In "SET a = :v b = :w" the
  // comma is missing, so the token is "b" and the text near it is "b =".
  if (next) near = text.substr(here->span.start, next->span.start + next->span.len - here->span.start);
  return invalid_update(texts::syntax_error_near(token, near));
}

std::string section_once(std::string_view keyword) {
  return invalid_update(fill(texts::kSectionOnceTemplate, keyword));
}

template <class T>
common::Result<T, std::string> wrapped(common::Result<T, std::string> r) {
  if (r) return r;
  return Err{wrap_syntax_error(std::move(r).error())};
}

// Reads "item (, item)*" with `parse_item`, appending to `out`.
template <class T, class F>
common::Status parse_section(TokenStream& ts, std::vector<T>& out, F&& parse_item) {
  // An item is required after the keyword and after each comma, so an empty section or a trailing
  // comma fails with the error parse_item gives at that point. A token other than a comma ends the
  // section and is left for the caller.
  for (;;) {
    auto item = wrapped(parse_item(ts));
    if (!item) return Err{std::move(item).error()};
    out.push_back(std::move(*item));
    if (!is(ts.peek(), TokenKind::Comma)) return {};
    ts.advance();
  }
}

// A value placeholder operand of list_append must stand for a list.
common::Status check_list_append_args(const SetOperand& operand, const TrackedExpressionAttributes& tracker) {
  for (const SetOperand& arg : operand.args) {
    // Only placeholders written directly as arguments can be judged here. Whatever a path or
    // nested function yields is checked for being a list in evaluate_set_operand.
    if (arg.kind != SetOperand::Kind::Value) continue;
    const AttributeValue* v = QV_TRY(tracker.resolve_value(arg.value));
    if (!v->is(types::Kind::L))
      return Err{operand_type_message(texts::kOperatorOrFunctionTemplate, kListAppend, v->kind())};
  }
  return {};
}

// Number of leading steps two paths share.
std::size_t shared_prefix(const Path& a, const Path& b) {
  std::size_t k = 0;
  while (k < a.size() && k < b.size() && a[k] == b[k]) ++k;
  return k;
}

// Compares each pair of target paths once. The paths must already have their placeholders
// replaced, or #n and the name it stands for would look like different steps.
common::Status check_overlaps(const std::vector<Path>& paths) {
  for (std::size_t i = 0; i < paths.size(); ++i) {
    for (std::size_t j = i + 1; j < paths.size(); ++j) {
      const Path& a = paths[i];
      const Path& b = paths[j];
      const std::size_t k = shared_prefix(a, b);
      // Two paths collide when one is a prefix of the other or both are equal. For a.b and a.b.c
      // the shared length 2 equals the size of the first, so they collide; for a.b and a.c it is
      // 1, which is neither size, so they do not.
      if (k == 0 || (k != a.size() && k != b.size())) continue;
      // The longer path is named first; for equal lengths it is the later one. Both names are
      // references to the originals, which is what makes the address comparison on the next line
      // work.
      const Path& one = a.size() > b.size() ? a : b;
      const Path& two = &one == &a ? b : a;
      return Err{
          invalid_update(fill(texts::kOverlapTemplate, {format_path_for_error(one), format_path_for_error(two)}))};
    }
  }
  return {};
}

common::Result<types::Decimal, std::string> read_number(const std::string& text) {
  auto d = types::Decimal::parse(text);
  if (!d) return Err{std::string(texts::kInvalidNumberPrefix) + text};
  return std::move(*d);
}

// a + b or a - b of two number texts, within the number limits. Operands outside them are
// refused before the sum, so the work stays bounded whatever texts arrive.
common::Result<std::string, std::string> add_numbers(const std::string& a, const std::string& b,
                                                     bool subtract) {
  types::Decimal x = QV_TRY(read_number(a));
  types::Decimal y = QV_TRY(read_number(b));
  // Both operands are tested before the arithmetic so that far-apart exponents cannot force a huge
  // intermediate number.
  QV_TRY(check_number_limits(x));
  QV_TRY(check_number_limits(y));
  types::Decimal sum = subtract ? x - y : x + y;
  // Operands within the limits can still give a result outside them: 9E125 + 9E125 is 18E125,
  // which overflows, and 1 + 1E-38 needs 39 digits.
  QV_TRY(check_number_limits(sum));
  return format_number(sum);
}

bool is_set_kind(types::Kind k) {
  return k == types::Kind::SS || k == types::Kind::NS || k == types::Kind::BS;
}

// Errors are plain strings, so a limit failure is recognised by equality with the texts
// check_number_limits returns. Adding a prefix to them before this point would hide them.
bool is_number_limit_message(std::string_view m) {
  return m == types::kNumberTooPreciseMessage || m == types::kNumberOverflowMessage ||
         m == types::kNumberUnderflowMessage;
}

// ADD and DELETE failures reach the client as one incorrect-data-type text, except a sum
// beyond the number limits, which keeps the number text that says why.
common::Status data_type_failure(common::Status s) {
  // Success passes through here as well, so callers can wrap any status without testing it first.
  if (s || is_number_limit_message(s.error())) return s;
  return fail(texts::kIncorrectDataType);
}

}  // namespace

// ---- Parsed form -----------------------------------------------------------------------

SetOperand SetOperand::of_path(Path p) {
  SetOperand o;
  o.kind = Kind::Path;
  o.path = std::move(p);
  return o;
}

SetOperand SetOperand::of_value(std::string placeholder) {
  SetOperand o;
  o.kind = Kind::Value;
  o.value = std::move(placeholder);
  return o;
}

SetOperand SetOperand::if_not_exists(Path p, SetOperand fallback) {
  SetOperand o;
  o.kind = Kind::IfNotExists;
  o.path = std::move(p);
  // The fallback is args[0]; the checks, walks and evaluation all read it from there.
  o.args.push_back(std::move(fallback));
  return o;
}

SetOperand SetOperand::list_append(SetOperand first, SetOperand second) {
  SetOperand o;
  o.kind = Kind::ListAppend;
  // Order matters: args[0] supplies the front of the joined list and args[1] the tail.
  o.args.push_back(std::move(first));
  o.args.push_back(std::move(second));
  return o;
}

SetOperand SetOperand::of_group(SetValue grouped) {
  SetOperand o;
  o.kind = Kind::Group;
  // The group is held through a pointer because a SetValue itself contains SetOperands, and a type
  // cannot hold itself by value.
  o.group = std::make_unique<SetValue>(std::move(grouped));
  return o;
}

SetValue SetValue::single(SetOperand operand) {
  // The kind is left at its default, which has to be Single: the other kinds make readers use
  // operands[1], which does not exist here.
  SetValue v;
  v.operands.push_back(std::move(operand));
  return v;
}

SetValue SetValue::plus(SetOperand first, SetOperand second) {
  SetValue v;
  v.kind = Kind::Plus;
  v.operands.push_back(std::move(first));
  v.operands.push_back(std::move(second));
  return v;
}

SetValue SetValue::minus(SetOperand first, SetOperand second) {
  // Built as a sum and then relabelled, so the operand order is the same: the first is what the
  // second is subtracted from.
  SetValue v = plus(std::move(first), std::move(second));
  v.kind = Kind::Minus;
  return v;
}

// ---- Parsing ---------------------------------------------------------------------------

std::string wrap_syntax_error(std::string message) {
  // A message that already has the prefix is returned untouched. This stops double wrapping and
  // also keeps the nesting refusal exactly as parse compares it.
  if (message.starts_with(texts::kInvalidUpdateExpression)) return message;
  // Reserved-keyword messages get the prefix but not the syntax-error wording that all remaining
  // messages receive.
  if (message.starts_with(texts::kReservedKeyword)) return invalid_update(message);
  return invalid_update(fill(texts::kSyntaxErrorTemplate, message));
}

std::string tokenize_error_text(std::string_view text, const tokenizer::TokenizeError& error) {
  // The start is clamped to the text, so an error placed at or past the end gives an empty token
  // instead of an out-of-range slice.
  const std::size_t start = std::min(error.span.start, text.size());
  if (start == text.size()) return texts::syntax_error_near("", "");
  std::string_view token = text.substr(start, std::min(error.span.len, text.size() - start));
  char32_t ignored = 0;
  // If the span is not exactly one well-formed character, its raw bytes are replaced, so the
  // message does not carry broken UTF-8.
  if (utf8::decode(text, start, ignored) != token.size()) token = tokenizer::kReplacementCharacter;
  std::string near(token);
  const std::size_t after = start + error.span.len;
  // One further character is shown when it follows without a space. For "a !b" the token is "!"
  // and the text near it is "!b"; for "a ! b" both are "!".
  if (after < text.size() && !is_ascii_space(text[after])) near.append(char_at(text, after).first);
  return texts::syntax_error_near(token, near);
}

common::Result<SetAction, std::string> parse_set_action(TokenStream& ts) {
  Path path = QV_TRY(condition::parse_raw_path(ts));
  // The "=" is consumed here, so parse_set_value starts on the first token of the value.
  QV_TRY(ts.expect(Token(TokenKind::Eq)));
  SetValue value = QV_TRY(parse_set_value(ts));
  return SetAction{std::move(path), std::move(value)};
}

namespace {

// Declared ahead because values and operands parse each other: a parenthesised operand contains a
// value.
common::Result<SetOperand, std::string> parse_operand_at(TokenStream& ts, std::size_t depth);

// Takes at most one operator. In "a + b + c" the second "+" stays in the stream, where
// parse_section sees no comma and parse_text refuses it as an unexpected token. Longer sums need
// parentheses.
common::Result<SetValue, std::string> parse_value_at(TokenStream& ts, std::size_t depth) {
  SetOperand first = QV_TRY(parse_operand_at(ts, depth + 1));
  const Token* t = ts.peek();
  if (!is(t, TokenKind::Plus) && !is(t, TokenKind::Minus)) return SetValue::single(std::move(first));
  // The operator is noted before the stream moves on to the second operand.
  const bool plus = t->kind == TokenKind::Plus;
  ts.advance();
  SetOperand second = QV_TRY(parse_operand_at(ts, depth + 1));
  return plus ? SetValue::plus(std::move(first), std::move(second))
              : SetValue::minus(std::move(first), std::move(second));
}

common::Result<SetOperand, std::string> parse_operand_at(TokenStream& ts, std::size_t depth) {
  // Tested before any token is read, so the recursion is bounded whatever the input. From
  // parse_set_value the first operand has depth 1 and each parenthesis adds 1: 2047 of them put
  // the innermost operand at 2048, which is accepted, and one more is refused.
  if (depth > kMaxOperandNesting) return Err{invalid_update(texts::kExpressionTooLarge)};
  const Token* t = ts.peek();
  if (!t) return Err{texts::expected_at_end(texts::kWantSetOperand)};
  switch (t->kind) {
    case TokenKind::LParen: {
      ts.advance();
      // The depth is passed on unchanged because parse_value_at adds 1 for its operands; adding it
      // here too would count each parenthesis twice.
      SetValue inner = QV_TRY(parse_value_at(ts, depth));
      QV_TRY(ts.expect(Token(TokenKind::RParen)));
      return SetOperand::of_group(std::move(inner));
    }
    case TokenKind::ValueRef: {
      std::string placeholder = t->text;
      ts.advance();
      return SetOperand::of_value(std::move(placeholder));
    }
    case TokenKind::NameRef:
      // The token is not consumed first, since the path parser reads the path from its first step.
      return SetOperand::of_path(QV_TRY(condition::parse_raw_path(ts)));
    // An identifier may begin a function call or a path, so it is sorted out after the switch.
    case TokenKind::Identifier:
      break;
    default:
      return Err{texts::expected_got(texts::kWantSetOperand, t->display())};
  }
  // The name alone selects the function, in any letter case. Without a following "(" the text is
  // refused and not read as an attribute of that name.
  if (is_identifier(t, kIfNotExists)) {
    ts.advance();
    QV_TRY(ts.expect(Token(TokenKind::LParen)));
    const Token* first = ts.peek();
    // A value or a nested function as first argument gets the message that a path is required.
    // Other wrong tokens are left to the path parser and its own error.
    if (is(first, TokenKind::ValueRef) || is_identifier(first, kIfNotExists) || is_identifier(first, kListAppend))
      return Err{
          invalid_update(fill(texts::kRequiresPathTemplate, fill(texts::kOperatorOrFunctionTemplate, kIfNotExists)))};
    Path path = QV_TRY(condition::parse_raw_path(ts));
    // Anything but a comma after the path is reported as a call with one operand, so
    // if_not_exists(a) ends here.
    if (!is(ts.peek(), TokenKind::Comma)) return Err{one_operand(kIfNotExists)};
    ts.advance();
    SetOperand fallback = QV_TRY(parse_operand_at(ts, depth + 1));
    // Exactly two arguments are taken: a third leaves a comma where ")" is expected.
    QV_TRY(ts.expect(Token(TokenKind::RParen)));
    return SetOperand::if_not_exists(std::move(path), std::move(fallback));
  }
  if (is_identifier(t, kListAppend)) {
    ts.advance();
    QV_TRY(ts.expect(Token(TokenKind::LParen)));
    SetOperand first = QV_TRY(parse_operand_at(ts, depth + 1));
    // Same rule as in if_not_exists: without a comma the call counts as having one operand.
    if (!is(ts.peek(), TokenKind::Comma)) return Err{one_operand(kListAppend)};
    ts.advance();
    SetOperand second = QV_TRY(parse_operand_at(ts, depth + 1));
    QV_TRY(ts.expect(Token(TokenKind::RParen)));
    return SetOperand::list_append(std::move(first), std::move(second));
  }
  // Looking one token ahead separates an unknown function from a path. An identifier followed by
  // "(" is refused with its name as written, and anything else is read as a path.
  if (is(ts.peek(1), TokenKind::LParen))
    return Err{invalid_update(std::string(texts::kInvalidFunctionPrefix) + t->text)};
  return SetOperand::of_path(QV_TRY(condition::parse_raw_path(ts)));
}

}  // namespace

// Entry point for a whole value, starting the nesting count at 0.
common::Result<SetValue, std::string> parse_set_value(TokenStream& ts) { return parse_value_at(ts, 0); }

common::Result<SetOperand, std::string> parse_set_operand(TokenStream& ts) { return parse_operand_at(ts, 0); }

namespace {

// A path, then a value placeholder with no "=" between them.
common::Result<std::pair<Path, std::string>, std::string> parse_path_and_value(
    TokenStream& ts, std::string_view wanted) {
  Path path = QV_TRY(condition::parse_raw_path(ts));
  const Token* t = ts.peek();
  if (!t) return Err{texts::expected_at_end(wanted)};
  ts.advance();
  // The token is still read after the advance, which relies on the stream moving only its position
  // and keeping its tokens in place.
  if (t->kind != TokenKind::ValueRef) return Err{texts::expected_got(wanted, t->display())};
  return std::pair{std::move(path), t->text};
}

}  // namespace

common::Result<AddAction, std::string> parse_add_action(TokenStream& ts) {
  // Only the placeholder's text is kept. Whether it is defined and has a fitting type is settled
  // later in track_references.
  auto [path, value] = QV_TRY(parse_path_and_value(ts, texts::kWantAddValue));
  return AddAction{std::move(path), std::move(value)};
}

common::Result<DeleteAction, std::string> parse_delete_action(TokenStream& ts) {
  auto [path, value] = QV_TRY(parse_path_and_value(ts, texts::kWantDeleteValue));
  return DeleteAction{std::move(path), std::move(value)};
}

namespace {

// Sections may come in any order, each at most once. A text without tokens never enters the loop
// and gives an expression with no actions.
common::Result<UpdateExpr, std::string> parse_text(std::string_view text) {
  auto tokens = tokenizer::tokenize(text);
  if (!tokens) return Err{invalid_update(tokenize_error_text(text, tokens.error()))};
  TokenStream ts(std::move(*tokens));
  UpdateExpr expr;
  bool seen_set = false, seen_remove = false, seen_add = false, seen_delete = false;
  while (const Token* t = ts.peek()) {
    switch (t->kind) {
      case TokenKind::Set:
        // The repeat is tested before the section is read, so it is reported even if the second
        // section has errors of its own.
        if (seen_set) return Err{section_once("SET")};
        ts.advance();
        QV_TRY(parse_section(ts, expr.set_actions, parse_set_action));
        seen_set = true;
        break;
      case TokenKind::Remove:
        if (seen_remove) return Err{section_once("REMOVE")};
        ts.advance();
        QV_TRY(parse_section(ts, expr.remove_paths, condition::parse_raw_path));
        seen_remove = true;
        break;
      case TokenKind::Add:
        if (seen_add) return Err{section_once("ADD")};
        ts.advance();
        QV_TRY(parse_section(ts, expr.add_actions, parse_add_action));
        seen_add = true;
        break;
      case TokenKind::Delete:
        if (seen_delete) return Err{section_once("DELETE")};
        ts.advance();
        QV_TRY(parse_section(ts, expr.delete_actions, parse_delete_action));
        seen_delete = true;
        break;
      // Besides texts that start wrongly, this catches whatever a finished section left behind,
      // such as an item without its comma.
      default:
        return Err{unexpected_token(text, ts)};
    }
  }
  return expr;
}

}  // namespace

common::Result<UpdateExpr, std::string> parse(std::string_view text) {
  auto parsed = parse_text(text);
  // The refusal of over-deep nesting is worded as the service words an over-long expression.
  if (!parsed && parsed.error() == invalid_update(texts::kExpressionTooLarge)) {
    // The size is that of the whole text in bytes, which only this function knows; the operand
    // parser sees tokens alone.
    const std::string size = std::to_string(text.size());
    return Err{invalid_update(fill(texts::kExpressionSizeTemplate, {texts::kExpressionTooLarge, size}))};
  }
  return parsed;
}

// ---- Checks ----------------------------------------------------------------------------

std::string_view type_name(types::Kind kind) {
  switch (kind) {
    case types::Kind::S: return "STRING";
    case types::Kind::N: return "NUMBER";
    case types::Kind::B: return "BINARY";
    case types::Kind::Bool: return "BOOLEAN";
    case types::Kind::Null: return "NULL";
    case types::Kind::SS: return "SS";
    case types::Kind::NS: return "NS";
    case types::Kind::BS: return "BS";
    case types::Kind::L: return "LIST";
    case types::Kind::M: return "MAP";
  }
  // Reached only by a kind not listed above, as each case returns.
  return "";
}

Path resolve_tracked_path(const Path& path, const TrackedExpressionAttributes& tracker) {
  return tracker.resolve_path_keeping_undefined(path);
}

// Looks up every placeholder inside an operand, which records it on a tracking tracker, and fails
// at the first undefined one. The resolved paths and values are dropped, since nothing is
// evaluated yet.
common::Status track_set_operand_refs(const SetOperand& operand, const TrackedExpressionAttributes& tracker) {
  switch (operand.kind) {
    case SetOperand::Kind::Path:
      QV_TRY(resolve_path_elements(operand.path, tracker));
      return {};
    case SetOperand::Kind::Value:
      QV_TRY(tracker.resolve_value(operand.value));
      return {};
    case SetOperand::Kind::IfNotExists:
      QV_TRY(resolve_path_elements(operand.path, tracker));
      // The fallback is followed even though evaluation may never need it, so an undefined
      // placeholder there is refused whatever the item holds.
      return track_set_operand_refs(operand.args[0], tracker);
    case SetOperand::Kind::ListAppend:
      QV_TRY(track_set_operand_refs(operand.args[0], tracker));
      return track_set_operand_refs(operand.args[1], tracker);
    case SetOperand::Kind::Group:
      for (const SetOperand& inner : operand.group->operands) QV_TRY(track_set_operand_refs(inner, tracker));
      return {};
  }
  return {};
}

// Judges only what is known without the item: types of placeholder values. A single operand has no
// operator to satisfy, while both sides of + and - are checked from left to right.
common::Status validate_set_value_types(const SetValue& value, const TrackedExpressionAttributes& tracker) {
  if (value.kind == SetValue::Kind::Single) return validate_set_operand_types(value.operands[0], tracker);
  const std::string_view op = value.kind == SetValue::Kind::Plus ? "+" : "-";
  QV_TRY(validate_arithmetic_operand(value.operands[0], op, tracker));
  return validate_arithmetic_operand(value.operands[1], op, tracker);
}

common::Status validate_arithmetic_operand(const SetOperand& operand, std::string_view op,
                                           const TrackedExpressionAttributes& tracker) {
  switch (operand.kind) {
    case SetOperand::Kind::Path:
      // The type of an attribute is unknown until the item is read, so evaluate_set_value tests
      // it.
      return {};
    case SetOperand::Kind::Value: {
      const AttributeValue* v = QV_TRY(tracker.resolve_value(operand.value));
      if (!v->is(types::Kind::N)) return Err{operand_type_message(texts::kOperatorOrFunctionTemplate, op, v->kind())};
      return {};
    }
    case SetOperand::Kind::IfNotExists:
      // The fallback is checked as an ordinary operand, not as a number. Whether the chosen value
      // is a number is decided in evaluate_set_value.
      return validate_set_operand_types(operand.args[0], tracker);
    case SetOperand::Kind::ListAppend:
      return check_list_append_args(operand, tracker);
    case SetOperand::Kind::Group:
      return validate_set_value_types(*operand.group, tracker);
  }
  return {};
}

common::Status validate_set_operand_types(const SetOperand& operand, const TrackedExpressionAttributes& tracker) {
  // Follows a chain of nested if_not_exists calls down to the last fallback. For if_not_exists(a,
  // if_not_exists(b, list_append(c, :v))) it stops at the list_append.
  const SetOperand* o = &operand;
  while (o->kind == SetOperand::Kind::IfNotExists) o = &o->args[0];
  switch (o->kind) {
    case SetOperand::Kind::ListAppend:
      return check_list_append_args(*o, tracker);
    case SetOperand::Kind::Group:
      return validate_set_value_types(*o->group, tracker);
    // A lone path or value may have any type when it is simply assigned.
    default:
      return {};
  }
}

// The order decides which error is reported when there are several: SET references, REMOVE paths,
// ADD and DELETE with their value types, then SET value types, and overlaps last. An undefined
// placeholder in ADD is thus named before a wrongly typed operand in SET.
common::Status track_references(const UpdateExpr& expr, const TrackedExpressionAttributes& tracker) {
  std::vector<Path> paths;
  for (const SetAction& action : expr.set_actions) {
    QV_TRY(resolve_path_elements(action.path, tracker));
    for (const SetOperand& operand : action.value.operands) QV_TRY(track_set_operand_refs(operand, tracker));
    paths.push_back(resolve_tracked_path(action.path, tracker));
  }
  for (const Path& path : expr.remove_paths) {
    QV_TRY(resolve_path_elements(path, tracker));
    paths.push_back(resolve_tracked_path(path, tracker));
  }
  // Shared by ADD and DELETE and captures the path list by reference, so their targets join the
  // overlap check. The path is resolved before the value and therefore fails first.
  auto check_value = [&](const Path& path, const std::string& placeholder, std::string_view op,
                         bool number_allowed) -> common::Status {
    QV_TRY(resolve_path_elements(path, tracker));
    const AttributeValue* v = QV_TRY(tracker.resolve_value(placeholder));
    // ADD takes a number or a set, DELETE only a set, so a number placeholder passes for ADD and
    // is refused for DELETE.
    const bool fits = is_set_kind(v->kind()) || (number_allowed && v->is(types::Kind::N));
    if (!fits) return Err{operand_type_message(texts::kOperatorTemplate, op, v->kind())};
    paths.push_back(resolve_tracked_path(path, tracker));
    return {};
  };
  for (const AddAction& action : expr.add_actions) QV_TRY(check_value(action.path, action.value, "ADD", true));
  for (const DeleteAction& action : expr.delete_actions)
    QV_TRY(check_value(action.path, action.value, "DELETE", false));
  // A separate pass, so that all placeholders of the expression are known to be defined before any
  // SET type is judged.
  for (const SetAction& action : expr.set_actions) QV_TRY(validate_set_value_types(action.value, tracker));
  return check_overlaps(paths);
}

// ---- Recording walks -------------------------------------------------------------------

void walk_set_operand(const TrackedExpressionAttributes& tracker, const SetOperand& operand) {
  switch (operand.kind) {
    case SetOperand::Kind::Path:
      tracker.record_path(operand.path);
      return;
    case SetOperand::Kind::Value:
      tracker.record_value(operand.value);
      return;
    case SetOperand::Kind::IfNotExists:
      tracker.record_path(operand.path);
      walk_set_operand(tracker, operand.args[0]);
      return;
    case SetOperand::Kind::ListAppend:
      walk_set_operand(tracker, operand.args[0]);
      walk_set_operand(tracker, operand.args[1]);
      return;
    case SetOperand::Kind::Group:
      for (const SetOperand& inner : operand.group->operands) walk_set_operand(tracker, inner);
      return;
  }
}

// Records every placeholder of the expression without looking one up, so undefined ones enter the
// used sets silently and are not reported here.
void track_update_expr(const TrackedExpressionAttributes& tracker, const UpdateExpr& expr) {
  for (const SetAction& action : expr.set_actions) {
    tracker.record_path(action.path);
    for (const SetOperand& operand : action.value.operands) walk_set_operand(tracker, operand);
  }
  for (const Path& path : expr.remove_paths) tracker.record_path(path);
  for (const AddAction& action : expr.add_actions) {
    tracker.record_path(action.path);
    tracker.record_value(action.value);
  }
  for (const DeleteAction& action : expr.delete_actions) {
    tracker.record_path(action.path);
    tracker.record_value(action.value);
  }
}

// ---- Application -----------------------------------------------------------------------

std::string format_number(const types::Decimal& value) {
  // Zero has no leading digit, so the exponent computed below would mean nothing for it.
  if (value.is_zero()) return value.to_plain_string();
  const std::string digits = value.coefficient().str();
  // Exponent of the leading digit in scientific notation.
  const std::int64_t lead = value.exponent() + static_cast<std::int64_t>(digits.size()) - 1;
  if (lead >= kSmallestPlainExponent) return value.to_plain_string();
  std::string out;
  // The sign comes from the value, because the digits are taken to be unsigned and digits[0] to be
  // the leading digit.
  if (value.is_negative()) out.push_back('-');
  out.push_back(digits[0]);
  // A single digit gets no decimal point: 5 x 10^-9 becomes 5E-9.
  if (digits.size() > 1) {
    out.push_back('.');
    out.append(digits, 1);
  }
  out.push_back('E');
  out.append(std::to_string(lead));
  return out;
}

common::Status check_number_limits(const types::Decimal& value) {
  // Zero passes whatever its exponent, since it has no leading digit to measure.
  if (value.is_zero()) return {};
  // Magnitude first: a result out of range is an overflow or underflow whatever its digits.
  const std::size_t digits = value.digit_count();
  // One more than the exponent used in format_number, because the number is read as 0.d here.
  // 1E125 gives 126 and passes, 1E126 gives 127 and overflows; 1E-130 gives -129 and passes,
  // 1E-131 gives -130 and underflows.
  const std::int64_t lead = value.exponent() + static_cast<std::int64_t>(digits);
  if (lead > kMaxLeadExponent) return fail(types::kNumberOverflowMessage);
  if (lead < kMinLeadExponent) return fail(types::kNumberUnderflowMessage);
  if (digits > kMaxSignificantDigits) return fail(types::kNumberTooPreciseMessage);
  return {};
}

// Reads attributes only from the snapshot and returns a value of its own, so the caller may change
// or move the result without touching the snapshot or the request's values.
common::Result<AttributeValue, std::string> evaluate_set_operand(const SetOperand& operand, const Item& snapshot,
                                                                  const TrackedExpressionAttributes& tracker) {
  switch (operand.kind) {
    case SetOperand::Kind::Path: {
      Path path = QV_TRY(resolve_path_elements(operand.path, tracker));
      const AttributeValue* found = find_path(snapshot, path);
      // A plain path must exist; if_not_exists is the way to allow for a missing attribute.
      if (!found) return fail(texts::kMissingAttribute);
      return *found;
    }
    case SetOperand::Kind::Value: {
      const AttributeValue* v = QV_TRY(tracker.resolve_value(operand.value));
      return *v;
    }
    case SetOperand::Kind::IfNotExists: {
      Path path = QV_TRY(resolve_path_elements(operand.path, tracker));
      // The fallback is evaluated only when the path is missing, so an error inside it cannot
      // arise while the attribute exists.
      if (const AttributeValue* found = find_path(snapshot, path)) return *found;
      return evaluate_set_operand(operand.args[0], snapshot, tracker);
    }
    case SetOperand::Kind::ListAppend: {
      AttributeValue first = QV_TRY(evaluate_set_operand(operand.args[0], snapshot, tracker));
      AttributeValue second = QV_TRY(evaluate_set_operand(operand.args[1], snapshot, tracker));
      // Both arguments are evaluated before either type is tested, so a missing attribute in the
      // second is reported ahead of a wrong type in the first.
      if (!first.is(types::Kind::L) || !second.is(types::Kind::L)) return fail(texts::kListAppendOperands);
      AttributeValue::List& out = first.list();
      AttributeValue::List& tail = second.list();
      // Moving the elements is allowed because both lists are copies made by the calls above.
      out.insert(out.end(), std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end()));
      return first;
    }
    case SetOperand::Kind::Group:
      return evaluate_set_value(*operand.group, snapshot, tracker);
  }
  return fail(texts::kMissingAttribute);  // not reached: every kind returns above
}

common::Result<AttributeValue, std::string> evaluate_set_value(const SetValue& value, const Item& snapshot,
                                                                const TrackedExpressionAttributes& tracker) {
  if (value.kind == SetValue::Kind::Single) return evaluate_set_operand(value.operands[0], snapshot, tracker);
  const bool subtract = value.kind == SetValue::Kind::Minus;
  AttributeValue first = QV_TRY(evaluate_set_operand(value.operands[0], snapshot, tracker));
  AttributeValue second = QV_TRY(evaluate_set_operand(value.operands[1], snapshot, tracker));
  // The final number check for every operand, including those whose type could not be known before
  // the item was read.
  if (!first.is(types::Kind::N) || !second.is(types::Kind::N))
    return Err{fill(texts::kArithmeticOperandsTemplate, subtract ? "-" : "+")};
  return AttributeValue::n(QV_TRY(add_numbers(first.text(), second.text(), subtract)));
}

// Combines the value with what the item holds now, not with a snapshot. Each branch computes its
// result in full before set_path, so a failed sum leaves the item as it was.
common::Status apply_add(Item& item, const Path& path, AttributeValue value) {
  const AttributeValue* current = find_path(item, path);
  const types::Kind kind = value.kind();
  if (!current) {
    // For a missing attribute the value is stored as given, so adding 5 to nothing gives 5. A list
    // is accepted here as well, although track_references refuses a list placeholder for ADD.
    if (kind != types::Kind::N && !is_set_kind(kind) && kind != types::Kind::L) return fail(texts::kTypeMismatch);
    return set_path(item, path, std::move(value));
  }
  // The kinds must be identical: a number set cannot be added to a string set.
  if (current->kind() != kind) return fail(texts::kTypeMismatch);
  if (kind == types::Kind::N) {
    std::string sum = QV_TRY(add_numbers(current->text(), value.text(), false));
    return set_path(item, path, AttributeValue::n(std::move(sum)));
  }
  if (is_set_kind(kind)) {
    // The merge works on a copy, as current points into the item that set_path is about to change.
    AttributeValue merged = *current;
    add_set_members(merged.members(), std::move(value.members()));
    return set_path(item, path, std::move(merged));
  }
  if (kind == types::Kind::L) {
    AttributeValue joined = *current;
    AttributeValue::List& out = joined.list();
    AttributeValue::List& tail = value.list();
    out.insert(out.end(), std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end()));
    return set_path(item, path, std::move(joined));
  }
  // Reached when both sides share a kind that cannot be added to, such as two strings.
  return fail(texts::kTypeMismatch);
}

common::Status apply_delete(Item& item, const Path& path, AttributeValue value) {
  const AttributeValue* current = find_path(item, path);
  // Deleting from a missing attribute succeeds and changes nothing; the value's kind is not even
  // looked at.
  if (!current) return {};
  if (!is_set_kind(value.kind()) || current->kind() != value.kind()) return fail(texts::kTypeMismatch);
  AttributeValue remaining = *current;
  remove_set_members(remaining.members(), value.members());
  // A set that loses its last member is removed as an attribute and not stored empty: taking {a,
  // b} from {a, b} removes the path.
  if (remaining.members().empty()) return remove_path(item, path);
  return set_path(item, path, std::move(remaining));
}

common::Status apply(Item& item, const UpdateExpr& expr, const TrackedExpressionAttributes& tracker) {
  // SET values read this copy, so the order of assignments does not matter. With a = 1 and b = 2,
  // "SET a = b, b = a" swaps them; reading the changed item would leave both at 2.
  const Item snapshot = item;
  for (const SetAction& action : expr.set_actions) {
    Path path = QV_TRY(resolve_path_elements(action.path, tracker));
    AttributeValue value = QV_TRY(evaluate_set_value(action.value, snapshot, tracker));
    QV_TRY(set_path(item, path, std::move(value)));
  }
  for (const Path& raw : expr.remove_paths) {
    Path path = QV_TRY(resolve_path_elements(raw, tracker));
    // A failure here is returned with its own text, unlike those of ADD and DELETE below.
    QV_TRY(remove_path(item, path));
  }
  for (const AddAction& action : expr.add_actions) {
    Path path = QV_TRY(resolve_path_elements(action.path, tracker));
    const AttributeValue* value = QV_TRY(tracker.resolve_value(action.value));
    // These actions read the item as SET and REMOVE have left it. No overlap check is made here;
    // track_references is what keeps two actions off the same path.
    QV_TRY(data_type_failure(apply_add(item, path, *value)));
  }
  for (const DeleteAction& action : expr.delete_actions) {
    Path path = QV_TRY(resolve_path_elements(action.path, tracker));
    const AttributeValue* value = QV_TRY(tracker.resolve_value(action.value));
    // The value is passed as a copy, so the entry in the request's map stays unchanged and can be
    // used by other actions.
    QV_TRY(data_type_failure(apply_delete(item, path, *value)));
  }
  return {};
}

}  // namespace tessaloy::expressions::update
