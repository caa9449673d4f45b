/*
 * Parses the text of one PartiQL statement into a Statement by recursive descent. parse tokenizes
 * the text, picks a statement parser by the first word and accepts the result only if no token is
 * left. All functions share one Tokenizer, which carries the cursor, the literal nesting depth and
 * the parameter numbering, so they must read strictly from left to right. Optional parts are
 * peeked at and consumed only on a match. Faults are message strings that QV_TRY passes up, so the
 * first one ends the parse.
 */
#include "engine/partiql/parser.h"

#include <algorithm>
#include <initializer_list>

#include <utility>

#include "common/text/ascii.h"
#include "engine/partiql/texts.h"
#include "engine/types/number.h"

namespace tessaloy::partiql::parser {

using common::Err;

namespace {

using TextResult = common::Result<std::string, std::string>;
using common::text::fill;

Err<std::string> fail(std::string_view message) { return Err{std::string(message)}; }
Err<std::string> fail(std::string_view prefix, std::string_view detail, std::string_view suffix = "") {
  std::string m(prefix);
  m += detail;
  m += suffix;
  return Err{std::move(m)};
}

using common::text::is_digit;
// Takes a pointer so that the result of peek() can be passed directly; null, the end of the
// statement, counts as no digit.
bool starts_with_digit(const std::string* token) { return token != nullptr && !token->empty() && is_digit((*token)[0]); }
bool starts_name(const std::string& token) {
  if (token.empty()) return false;
  const char c = token[0];
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
// The length test matters: a lone quote is both front and back, and the callers cut size() - 2
// characters out of the token.
bool is_single_quoted_string(const std::string& token) {
  return token.size() >= 2 && token.front() == '\'' && token.back() == '\'';
}
// Compares exactly and suits punctuation; words go through next_is_keyword, which ignores ASCII
// case. Neither one moves the cursor, and both answer false at the end of the statement.
bool next_is(const Tokenizer& t, std::string_view text) {
  const std::string* next = t.peek();
  return next != nullptr && *next == text;
}
bool next_is_keyword(const Tokenizer& t, std::string_view word) {
  const std::string* next = t.peek();
  return next != nullptr && iequals_ascii(*next, word);
}

// Number literals must be DynamoDB numbers: an unbounded digit string would otherwise be
// carried into items and comparisons. The sign is a token of its own; a plus sign, which the
// number rules do not take, is kept in the text but left out of the check.
common::Result<AttributeValue, std::string> number_literal(std::string_view sign, const std::string& digits) {
  // For "-" and "5" the text -5 is checked and stored; for "+" and "5" the check sees 5 while the
  // stored text is +5.
  const std::string checked = sign == "-" ? "-" + digits : digits;
  if (auto ok = types::validate_dynamo_number(checked); !ok) return Err{ok.error().message()};
  return AttributeValue::n(std::string(sign) + digits);
}

// One level of literal nesting for as long as it lives; `exceeded` once past the bound.
class DepthGuard {
 public:
  // The counter lives in the tokenizer, so literals of different kinds nested in each other share
  // one depth. For [[1]] it goes to 1, then 2, and back to 0 as the guards die, also when a fault
  // returns early.
  explicit DepthGuard(Tokenizer& t) : depth_(t.literal_depth()) { ++depth_; }
  ~DepthGuard() { --depth_; }
  // A copy would lower the counter a second time.
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  bool exceeded() const { return depth_ > Tokenizer::kMaxLiteralDepth; }

 private:
  // Refers to the tokenizer's own counter, so the tokenizer must outlive the guard.
  int& depth_;
};

// Consumes the comma between the path and the value of `function`.
common::Status expect_comma(Tokenizer& t, std::string_view function) {
  const std::string* token = t.next_token();
  if (token == nullptr) return fail(fill(texts::kExpectedCommaInTemplate, function));
  if (*token != ",") return fail(texts::expected_token_but_got(",", *token));
  return {};
}

// The members of a list (`close` "]") or set (`close` ">") literal after its opening token,
// one nesting level deeper: commas between them are skipped, `close` ends the literal (a
// directly following second '>' is taken with a set's), and the statement ending first
// fails with "Unexpected end of {literal}". `read_member()` reads one member.
template <class ReadMember>
common::Status read_sequence_members(Tokenizer& t, std::string_view close, std::string_view literal,
                                     ReadMember&& read_member) {
  // The guard is taken here, so callers reading a list or set must not add their own, or each
  // level would count twice.
  DepthGuard guard(t);
  if (guard.exceeded()) return fail(texts::kLiteralTooDeep);
  for (;;) {
    const std::string* next = t.peek();
    if (next == nullptr) return fail(fill(texts::kUnexpectedEndTemplate, literal));
    // Commas are skipped wherever they stand between members, so [1, 2,] reads like [1, 2].
    if (*next == ",") {
      t.next_token();
      continue;
    }
    // Tested before read_member, which would refuse the closing token as a value. This is also how
    // an empty literal ends without reading a member.
    if (*next == close) {
      t.next_token();
      if (close == ">" && next_is(t, ">")) t.next_token();
      return {};
    }
    QV_TRY(read_member());
  }
}

// The members of a map or item literal after its '{', up to its '}': each a name, ':' and
// the value that `read_member(name)` reads; commas between them are skipped, and the
// statement ending first fails with "Unexpected end of {literal}".
template <class ReadMember>
common::Status read_map_members(Tokenizer& t, std::string_view literal, ReadMember&& read_member) {
  // Takes no DepthGuard, unlike read_sequence_members; each caller holds one while it runs.
  for (;;) {
    const std::string* key = t.next_token();
    if (key == nullptr) return fail(fill(texts::kUnexpectedEndTemplate, literal));
    // Compared before unquoting, so a quoted '}' or ',' is a member name and not punctuation.
    if (*key == "}") return {};
    if (*key == ",") continue;
    std::string name = unquote(*key);
    QV_TRY(expect_char(t, ":"));
    QV_TRY(read_member(std::move(name)));
  }
}

// ---- Values ------------------------------------------------------------------------------

ValueResult parse_list_literal(Tokenizer& t) {
  AttributeValue::List members;
  // A parameter is only noted, and the list is read to its end first. A fault later in the list is
  // therefore reported ahead of the parameter.
  bool has_parameter = false;
  QV_TRY(read_sequence_members(t, "]", texts::kList, [&]() -> common::Status {
    PartiqlValue member = QV_TRY(parse_value(t));
    if (member.is_parameter()) {
      has_parameter = true;
    } else {
      members.push_back(std::move(std::get<PartiqlValue::Literal>(member.value).value));
    }
    return {};
  }));
  if (has_parameter) return fail(texts::kParameterInList);
  return PartiqlValue::literal(AttributeValue::l(std::move(members)));
}

ValueResult parse_map_literal(Tokenizer& t) {
  DepthGuard guard(t);
  if (guard.exceeded()) return fail(texts::kLiteralTooDeep);
  AttributeValue::Map members;
  QV_TRY(read_map_members(t, texts::kMapLiteral, [&](std::string name) -> common::Status {
    PartiqlValue member = QV_TRY(parse_value(t));
    if (member.is_parameter()) return fail(texts::kParameterInMap);
    // A repeated name keeps the last value: {'a': 1, 'a': 2} gives a = 2.
    members.insert_or_assign(std::move(name), std::move(std::get<PartiqlValue::Literal>(member.value).value));
    return {};
  }));
  return PartiqlValue::literal(AttributeValue::m(std::move(members)));
}

// After the opening << : members up to > (a directly following second > is taken too).
ValueResult parse_set_literal(Tokenizer& t) {
  // Members are collected with parameters still among them; set_literal_to_value decides on those
  // once the whole set has been read.
  std::vector<PartiqlValue> members;
  QV_TRY(read_sequence_members(t, ">", texts::kSetLiteral, [&]() -> common::Status {
    members.push_back(QV_TRY(parse_value(t)));
    return {};
  }));
  return PartiqlValue::literal(QV_TRY(set_literal_to_value(members)));
}

// S, N or neither, for the set readers.
enum class SetKind { S, N, Other };
// Any kind besides S and N maps to Other, which build_set refuses for the first member.
SetKind set_kind_of(const AttributeValue& v) {
  if (v.is(types::Kind::S)) return SetKind::S;
  if (v.is(types::Kind::N)) return SetKind::N;
  return SetKind::Other;
}

// The shared rules of both set readers once the first member is known to be literal.
template <class Member, class LiteralOf>
common::Result<AttributeValue, std::string> build_set(const std::vector<Member>& members, LiteralOf literal_of) {
  // Needs at least one member and a literal in first place; both callers check this before they
  // call. The first member fixes the kind for the rest.
  const AttributeValue& first = *literal_of(members.front());
  const SetKind kind = set_kind_of(first);
  if (kind == SetKind::Other) return fail(texts::kUnsupportedSetElementPrefix, first.debug_text());
  AttributeValue::Strings texts;
  texts.reserve(members.size());
  for (const Member& m : members) {
    const AttributeValue* v = literal_of(m);
    // A null here is a parameter after the first member. It gets the same fault as a member of
    // another kind: <<1, 'a'>> and <<1, ?>> both report a mixed number set.
    if (v == nullptr || set_kind_of(*v) != kind)
      return fail(fill(texts::kMixedSetTemplate, kind == SetKind::S ? "string" : "number"));
    // Texts are handed on in written order, repeats included.
    texts.push_back(v->text());
  }
  return kind == SetKind::S ? AttributeValue::ss(std::move(texts)) : AttributeValue::ns(std::move(texts));
}

}  // namespace

// Reads one value as used in conditions and assignments. The first token decides the form, and the
// tests run from the most specific to the bare name, which would otherwise also take TRUE, FALSE
// and NULL.
ValueResult parse_value(Tokenizer& t) {
  const std::string* token = t.next_token();
  if (token == nullptr) return fail(texts::expected(texts::kWantValue));
  const std::string& text = *token;
  // The number is taken at the moment the '?' is read, which ties parameter numbers to the order
  // in the statement.
  if (text == "?") return PartiqlValue::parameter(t.take_parameter_number());
  if (is_single_quoted_string(text)) return PartiqlValue::literal(AttributeValue::s(text.substr(1, text.size() - 2)));
  // One '<' alone is no value; only two in a row open a set, and the second is consumed here.
  if (text == "<" && next_is(t, "<")) {
    t.next_token();
    return parse_set_literal(t);
  }
  // A sign counts only directly before a digit token; any other sign falls through to the
  // unexpected-token fault. text is still read after the cursor has moved, so this relies on
  // earlier tokens staying valid.
  if ((text == "+" || text == "-") && starts_with_digit(t.peek())) {
    const std::string* digits = t.next_token();
    return PartiqlValue::literal(QV_TRY(number_literal(text, *digits)));
  }
  if (text == "[") return parse_list_literal(t);
  if (text == "{") return parse_map_literal(t);
  if (starts_with_digit(token)) return PartiqlValue::literal(QV_TRY(number_literal("", text)));
  const std::string upper = to_upper_ascii(text);
  if (upper == "TRUE" || upper == "FALSE") return PartiqlValue::literal(AttributeValue::boolean(upper == "TRUE"));
  if (upper == "NULL") return PartiqlValue::literal(AttributeValue::null(true));
  // A bare name becomes a string value, with its dotted parts joined: info.rating gives the S
  // "info.rating". parse_assignment depends on this to find the source path of an addition or
  // subtraction.
  if (starts_name(text)) {
    std::string name = text;
    while (next_is(t, ".")) {
      t.next_token();
      const std::string* part = t.next_token();
      if (part == nullptr) return fail(texts::expected(texts::kWantNameAfterDot));
      name += '.';
      name += unquote(*part);
    }
    return PartiqlValue::literal(AttributeValue::s(std::move(name)));
  }
  return fail(texts::kUnexpectedValueTokenPrefix, text);
}

// Only a leading parameter gets the parameter fault here; a later one is caught in build_set,
// where if_literal gives null.
common::Result<AttributeValue, std::string> set_literal_to_value(const std::vector<PartiqlValue>& members) {
  if (members.empty()) return fail(texts::kEmptySet);
  if (members.front().is_parameter()) return fail(texts::kParameterInSet);
  return build_set(members, [](const PartiqlValue& m) { return m.if_literal(); });
}

// The members are already plain values, so the accessor passed to build_set never returns null.
common::Result<AttributeValue, std::string> item_value_set_literal(const std::vector<AttributeValue>& members) {
  if (members.empty()) return fail(texts::kEmptySet);
  return build_set(members, [](const AttributeValue& m) { return &m; });
}

// Reads the item of an INSERT. Parameters are allowed as direct values of the outermost item, so
// the first token of each value is peeked at to choose between a nested item, a list, a parameter
// and a plain value.
common::Result<PartiqlItem, std::string> parse_item_literal_partiql(Tokenizer& t) {
  DepthGuard guard(t);
  if (guard.exceeded()) return fail(texts::kLiteralTooDeep);
  QV_TRY(expect_char(t, "{"));
  PartiqlItem item;
  QV_TRY(read_map_members(t, texts::kItemLiteral, [&](std::string name) -> common::Status {
    const std::string* next = t.peek();
    if (next == nullptr) return fail(texts::expected(texts::kWantValue));
    PartiqlValue value;
    if (*next == "{") {
      // Reads the nested item by recursion, which takes its own depth level, then unpacks it into
      // a plain map. A parameter inside is refused only after the nested item has been read to its
      // end.
      PartiqlItem nested = QV_TRY(parse_item_literal_partiql(t));
      AttributeValue::Map members;
      for (auto& [member_name, member] : nested) {
        if (member.is_parameter()) return fail(texts::kParameterInNestedMap);
        members.emplace(member_name, std::move(std::get<PartiqlValue::Literal>(member.value).value));
      }
      value = PartiqlValue::literal(AttributeValue::m(std::move(members)));
    } else if (*next == "[") {
      // Goes through parse_value, so a '?' inside the list is refused with the list's own text.
      value = QV_TRY(parse_value(t));
    } else if (*next == "?") {
      t.next_token();
      value = PartiqlValue::parameter(t.take_parameter_number());
    } else {
      value = PartiqlValue::literal(QV_TRY(parse_item_value(t)));
    }
    item.insert_or_assign(std::move(name), std::move(value));
    return {};
  }));
  return item;
}

// Reads a value that must be literal throughout. Unlike parse_value it accepts neither '?' nor a
// bare name; both end in the unexpected-value fault at the bottom, as does any other token not
// matched above it.
common::Result<AttributeValue, std::string> parse_item_value(Tokenizer& t) {
  const std::string* token = t.next_token();
  if (token == nullptr) return fail(texts::expected(texts::kWantValue));
  const std::string& text = *token;
  if (text == "[") {
    AttributeValue::List members;
    QV_TRY(read_sequence_members(t, "]", texts::kList, [&]() -> common::Status {
      members.push_back(QV_TRY(parse_item_value(t)));
      return {};
    }));
    return AttributeValue::l(std::move(members));
  }
  if (text == "{") {
    // The guard is needed here because read_map_members does not count depth; the list and set
    // branches get theirs from read_sequence_members.
    DepthGuard guard(t);
    if (guard.exceeded()) return fail(texts::kLiteralTooDeep);
    AttributeValue::Map members;
    QV_TRY(read_map_members(t, texts::kItemLiteral, [&](std::string name) -> common::Status {
      // As in parse_map_literal, the last of several equal names wins.
      members.insert_or_assign(std::move(name), QV_TRY(parse_item_value(t)));
      return {};
    }));
    return AttributeValue::m(std::move(members));
  }
  if (text == "<" && next_is(t, "<")) {
    t.next_token();
    std::vector<AttributeValue> members;
    QV_TRY(read_sequence_members(t, ">", texts::kSetLiteral, [&]() -> common::Status {
      members.push_back(QV_TRY(parse_item_value(t)));
      return {};
    }));
    return item_value_set_literal(members);
  }
  if (is_single_quoted_string(text)) return AttributeValue::s(text.substr(1, text.size() - 2));
  if ((text == "+" || text == "-") && starts_with_digit(t.peek())) {
    const std::string* digits = t.next_token();
    return number_literal(text, *digits);
  }
  // Must stay ahead of the keyword tests only for speed of reading; the signed form is handled
  // above because its sign is a separate token.
  if (starts_with_digit(token)) return number_literal("", text);
  const std::string upper = to_upper_ascii(text);
  if (upper == "TRUE" || upper == "FALSE") return AttributeValue::boolean(upper == "TRUE");
  if (upper == "NULL") return AttributeValue::null(true);
  return fail(texts::kUnexpectedItemValuePrefix, text);
}

// ---- Statements --------------------------------------------------------------------------

std::string_view compare_op_text(CompareOp op) {
  switch (op) {
    case CompareOp::Eq: return "=";
    // Inequality has one spelling on output, although parse_condition also accepts !=.
    case CompareOp::Ne: return "<>";
    case CompareOp::Lt: return "<";
    case CompareOp::Le: return "<=";
    case CompareOp::Gt: return ">";
    case CompareOp::Ge: return ">=";
  }
  // Reached only for a value outside the enumerators.
  return "=";
}

common::Result<std::string, std::string> parse_table_name(Tokenizer& t) {
  const std::string* token = t.next_token();
  if (token == nullptr) return fail(texts::expected(texts::kWantTableName));
  return unquote(*token);
}

// Joins the tokens of a path back into one text without spaces, starting from a token the caller
// has already consumed. info . tags [ 0 ] gives info.tags[0]. It stops at the first token that is
// neither '[' nor '.', and leaves that token for the caller.
common::Result<std::string, std::string> parse_dotted_path_from_token(std::string_view first, Tokenizer& t) {
  std::string path = unquote(first);
  for (;;) {
    if (next_is(t, "[")) {
      t.next_token();
      // The index token is taken as it stands; whether it is a usable list position is not decided
      // here.
      const std::string* index = t.next_token();
      if (index == nullptr) return fail(texts::expected(texts::kWantIndex));
      std::string index_text = *index;
      QV_TRY(expect_char(t, "]"));
      path += '[';
      path += index_text;
      path += ']';
    } else if (next_is(t, ".")) {
      t.next_token();
      const std::string* part = t.next_token();
      if (part == nullptr) return fail(texts::expected(texts::kWantNameAfterDot));
      path += '.';
      path += unquote(*part);
    } else {
      return path;
    }
  }
}

common::Result<std::string, std::string> parse_function_path(Tokenizer& t) {
  const std::string* token = t.next_token();
  if (token == nullptr) return fail(texts::expected(texts::kWantFunctionPath));
  return parse_dotted_path_from_token(*token, t);
}

namespace {

using ConditionResult = common::Result<WhereCondition, std::string>;

// ( path , value ) of BEGINS_WITH, NOT BEGINS_WITH and CONTAINS.
common::Result<std::pair<std::string, PartiqlValue>, std::string> parse_path_value_arguments(
    Tokenizer& t, std::string_view function) {
  // The function name is passed along only for the missing-comma fault.
  QV_TRY(expect_char(t, "("));
  std::string path = QV_TRY(parse_function_path(t));
  QV_TRY(expect_comma(t, function));
  PartiqlValue value = QV_TRY(parse_value(t));
  QV_TRY(expect_char(t, ")"));
  return std::make_pair(std::move(path), std::move(value));
}

// ( path ) of EXISTS and NOT EXISTS.
TextResult parse_path_argument(Tokenizer& t) {
  QV_TRY(expect_char(t, "("));
  std::string path = QV_TRY(parse_function_path(t));
  QV_TRY(expect_char(t, ")"));
  return path;
}

ConditionResult parse_in_list(std::string path, Tokenizer& t) {
  const std::string* open = t.next_token();
  if (open == nullptr) return fail(texts::expected(texts::kWantInOpen));
  if (*open != "(" && *open != "[") return fail(texts::expected_got(texts::kWantInOpen, *open));
  // The closing token must match the opening one. In (1, 2] the ']' is not seen as the end and is
  // refused by parse_value.
  const std::string_view close = *open == "(" ? ")" : "]";
  std::vector<PartiqlValue> values;
  for (;;) {
    const std::string* next = t.peek();
    if (next == nullptr) return fail(fill(texts::kUnexpectedEndTemplate, texts::kInList));
    // Tested before a value is read, so an empty list is accepted and gives an In without values.
    if (*next == close) {
      t.next_token();
      break;
    }
    if (*next == ",") {
      t.next_token();
      continue;
    }
    values.push_back(QV_TRY(parse_value(t)));
  }
  return WhereCondition{WhereCondition::In{std::move(path), std::move(values)}};
}

// Reads one condition, without the AND or OR after it. The function words are tried first; any
// other first token starts an attribute path, and the operator after it selects the form.
ConditionResult parse_condition(Tokenizer& t) {
  const std::string* token = t.next_token();
  if (token == nullptr) return fail(texts::expected(texts::kWantCondition));
  const std::string word = to_upper_ascii(*token);
  if (word == "NOT") {
    // NOT is accepted only in front of EXISTS and BEGINS_WITH; any other word after it is refused
    // by name.
    const std::string* function = t.next_token();
    if (function == nullptr) return fail(texts::expected(texts::kWantNotFunction));
    if (iequals_ascii(*function, "exists")) {
      return WhereCondition{WhereCondition::NotExists{QV_TRY(parse_path_argument(t))}};
    }
    if (iequals_ascii(*function, "begins_with")) {
      auto [path, value] = QV_TRY(parse_path_value_arguments(t, "NOT BEGINS_WITH"));
      return WhereCondition{WhereCondition::NotBeginsWith{std::move(path), std::move(value)}};
    }
    return fail(texts::kUnsupportedNotPrefix, *function);
  }
  if (word == "EXISTS") return WhereCondition{WhereCondition::Exists{QV_TRY(parse_path_argument(t))}};
  if (word == "CONTAINS") {
    auto [path, value] = QV_TRY(parse_path_value_arguments(t, "CONTAINS"));
    return WhereCondition{WhereCondition::Contains{std::move(path), std::move(value)}};
  }
  if (word == "BEGINS_WITH") {
    auto [path, value] = QV_TRY(parse_path_value_arguments(t, "BEGINS_WITH"));
    return WhereCondition{WhereCondition::BeginsWith{std::move(path), std::move(value)}};
  }

  std::string path = QV_TRY(parse_dotted_path_from_token(*token, t));
  // Only peeked at, because the forms below consume it at different points and the
  // unknown-operator fault still quotes its original text.
  const std::string* op_token = t.peek();
  if (op_token == nullptr) return fail(texts::expected(texts::kWantOperator));
  const std::string op = to_upper_ascii(*op_token);
  if (op == "BETWEEN") {
    t.next_token();
    PartiqlValue low = QV_TRY(parse_value(t));
    // This AND belongs to BETWEEN and is consumed here, so parse_optional_where does not take it
    // for a link between conditions. In x BETWEEN 1 AND 5 AND y = 2 only the second AND joins two
    // conditions.
    QV_TRY(expect_keyword(t, "AND"));
    PartiqlValue high = QV_TRY(parse_value(t));
    return WhereCondition{WhereCondition::Between{std::move(path), std::move(low), std::move(high)}};
  }
  if (op == "IN") {
    t.next_token();
    return parse_in_list(std::move(path), t);
  }
  // IS takes only MISSING or NOT MISSING; IS NULL is refused.
  if (op == "IS") {
    t.next_token();
    const std::string* what = t.next_token();
    if (what == nullptr) return fail(texts::expected(texts::kWantAfterIs));
    const std::string upper = to_upper_ascii(*what);
    if (upper == "MISSING") return WhereCondition{WhereCondition::IsMissing{std::move(path)}};
    if (upper == "NOT") {
      QV_TRY(expect_keyword(t, "MISSING"));
      return WhereCondition{WhereCondition::IsNotMissing{std::move(path)}};
    }
    return fail(texts::expected_got(texts::kWantAfterIsGot, upper));
  }
  // Consumed before the operator is checked; an unknown one ends the parse, so the cursor no
  // longer matters then.
  t.next_token();
  CompareOp compare;
  if (op == "=") {
    compare = CompareOp::Eq;
  } else if (op == "<>" || op == "!=") {
    compare = CompareOp::Ne;
  } else if (op == "<") {
    compare = CompareOp::Lt;
  } else if (op == "<=") {
    compare = CompareOp::Le;
  } else if (op == ">") {
    compare = CompareOp::Gt;
  } else if (op == ">=") {
    compare = CompareOp::Ge;
  } else {
    return fail(texts::kUnknownOperatorPrefix, *op_token);
  }
  // The right side goes through parse_value, so a bare name there is a string and not a reference
  // to another attribute.
  PartiqlValue value = QV_TRY(parse_value(t));
  return WhereCondition{WhereCondition::Comparison{Condition{std::move(path), compare, std::move(value)}}};
}

ParseResult parse_select(Tokenizer& t) {
  Statement::Select select;
  const std::string* next = t.peek();
  if (next == nullptr) return fail(texts::expected(texts::kWantProjection));
  // '*' adds nothing, so an empty projection list is what stands for it in the Select.
  if (*next == "*") {
    t.next_token();
  } else if (iequals_ascii(*next, "count")) {
    t.next_token();
    QV_TRY(expect_char(t, "("));
    QV_TRY(expect_char(t, "*"));
    QV_TRY(expect_char(t, ")"));
    select.projection.emplace_back(kCountProjection);
  } else {
    for (;;) {
      const std::string* first = t.next_token();
      if (first == nullptr) return fail(texts::expected(texts::kWantProjectionName));
      select.projection.push_back(QV_TRY(parse_dotted_path_from_token(*first, t)));
      // A comma promises another name; without one the list ends and FROM has to come next.
      if (!next_is(t, ",")) break;
      t.next_token();
    }
  }
  QV_TRY(expect_keyword(t, "FROM"));
  select.table_name = QV_TRY(parse_table_name(t));
  select.where_clause = QV_TRY(parse_optional_where(t));
  return Statement{std::move(select)};
}

ParseResult parse_insert(Tokenizer& t) {
  Statement::Insert insert;
  QV_TRY(expect_keyword(t, "INTO"));
  insert.table_name = QV_TRY(parse_table_name(t));
  QV_TRY(expect_keyword(t, "VALUE"));
  insert.item = QV_TRY(parse_item_literal_partiql(t));
  // The suffix is optional, but after IF both NOT and EXISTS are required.
  if (next_is_keyword(t, "if")) {
    t.next_token();
    QV_TRY(expect_keyword(t, "NOT"));
    QV_TRY(expect_keyword(t, "EXISTS"));
    insert.if_not_exists = true;
  }
  return Statement{std::move(insert)};
}

// Reads one path = value of a SET, without the comma after it. The right side is a list_append
// call, a plain value, or a sum or difference whose left side names a path.
common::Result<SetClause, std::string> parse_assignment(Tokenizer& t) {
  const std::string* target = t.next_token();
  if (target == nullptr) return fail(texts::expected(texts::kWantSetPath));
  SetClause clause;
  clause.path = QV_TRY(parse_dotted_path_from_token(*target, t));
  QV_TRY(expect_char(t, "="));
  // Tested before parse_value, which would read the word as a bare name and leave the '(' behind.
  if (next_is_keyword(t, "list_append")) {
    t.next_token();
    QV_TRY(expect_char(t, "("));
    PartiqlValue first = QV_TRY(parse_value(t));
    QV_TRY(expect_comma(t, "list_append"));
    PartiqlValue second = QV_TRY(parse_value(t));
    QV_TRY(expect_char(t, ")"));
    clause.value = SetValue{SetValue::ListAppend{std::move(first), std::move(second)}};
    return clause;
  }
  PartiqlValue first = QV_TRY(parse_value(t));
  // For SET n = n + 1 the first value is already read and the cursor stands on '+'. Without a sign
  // here the first value is the whole right side.
  const bool plus = next_is(t, "+");
  if (!plus && !next_is(t, "-")) {
    clause.value = SetValue{SetValue::Value{std::move(first)}};
    return clause;
  }
  t.next_token();
  PartiqlValue second = QV_TRY(parse_value(t));
  // The left operand has to be an S, since that is how parse_value returns a bare path; n + 1
  // becomes Add with the path n and the value 1. In 5 + 1 the left side is an N and is refused, as
  // is a parameter. The second value is read first, so a fault in it is reported ahead of this
  // one.
  const AttributeValue* source = first.if_literal();
  if (source == nullptr || !source->is(types::Kind::S)) return fail(fill(texts::kNeedsPathTemplate, plus ? "+" : "-"));
  if (plus) {
    clause.value = SetValue{SetValue::Add{source->text(), std::move(second)}};
  } else {
    clause.value = SetValue{SetValue::Subtract{source->text(), std::move(second)}};
  }
  return clause;
}

}  // namespace

// Builds groups joined by OR, each holding conditions joined by AND, so AND binds tighter. a = 1
// OR b = 2 AND c = 3 gives two groups: the first with a, the second with b and c. Without WHERE it
// consumes nothing and returns an empty optional.
common::Result<std::optional<WhereClause>, std::string> parse_optional_where(Tokenizer& t) {
  if (!next_is_keyword(t, "where")) return std::optional<WhereClause>{};
  t.next_token();
  WhereClause clause;
  clause.groups.emplace_back();
  for (;;) {
    clause.groups.back().push_back(QV_TRY(parse_condition(t)));
    if (next_is_keyword(t, "or")) {
      t.next_token();
      // The new group cannot stay empty: the next round either adds a condition to it or fails the
      // whole clause.
      clause.groups.emplace_back();
    } else if (next_is_keyword(t, "and")) {
      t.next_token();
    } else {
      break;
    }
  }
  return std::optional<WhereClause>{std::move(clause)};
}

namespace {

// The word must be given in upper case, because only the token is converted.
bool token_is(const std::string* token, std::string_view word) {
  return token != nullptr && to_upper_ascii(*token) == word;
}

// RETURNING {ALL | MODIFIED} {OLD | NEW} * at the cursor, consumed when it is one of the
// forms `allowed`. Any other text stays where it is, so the statement is refused with the
// leftover-token text as before.
Returning parse_optional_returning(Tokenizer& t, std::initializer_list<Returning> allowed) {
  if (!token_is(t.peek(), "RETURNING")) return Returning::None;
  const std::string* which = t.peek(1);
  const std::string* age = t.peek(2);
  const std::string* star = t.peek(3);
  // The star is the fourth token, so finding it also proves that the two words before it exist.
  if (star == nullptr || *star != "*") return Returning::None;
  Returning form = Returning::None;
  if (token_is(which, "ALL") && token_is(age, "OLD")) form = Returning::AllOld;
  if (token_is(which, "ALL") && token_is(age, "NEW")) form = Returning::AllNew;
  if (token_is(which, "MODIFIED") && token_is(age, "OLD")) form = Returning::ModifiedOld;
  if (token_is(which, "MODIFIED") && token_is(age, "NEW")) form = Returning::ModifiedNew;
  // An unknown pair of words leaves form at None, which neither caller lists as allowed, so it
  // ends here as well. Nothing has been consumed up to this point.
  if (std::find(allowed.begin(), allowed.end(), form) == allowed.end()) return Returning::None;
  // Takes all four tokens at once: RETURNING, the two words and the star.
  for (int i = 0; i < 4; ++i) t.next_token();
  return form;
}

}  // namespace

// The clauses have a fixed order: SET, REMOVE, WHERE, RETURNING. Each is optional to the reader,
// but a SET after REMOVE is not picked up again and is refused by parse as a leftover token.
ParseResult parse_update(Tokenizer& t) {
  Statement::Update update;
  update.table_name = QV_TRY(parse_table_name(t));
  if (next_is_keyword(t, "set")) {
    t.next_token();
    for (;;) {
      update.set_clauses.push_back(QV_TRY(parse_assignment(t)));
      if (!next_is(t, ",")) break;
      t.next_token();
    }
  }
  if (next_is_keyword(t, "remove")) {
    t.next_token();
    for (;;) {
      const std::string* first = t.next_token();
      if (first == nullptr) return fail(texts::expected(texts::kWantRemovePath));
      update.remove_paths.push_back(QV_TRY(parse_dotted_path_from_token(*first, t)));
      if (!next_is(t, ",")) break;
      t.next_token();
    }
  }
  // Checked before WHERE is read, so an UPDATE without SET or REMOVE gets this fault even if its
  // condition is also wrong.
  if (update.set_clauses.empty() && update.remove_paths.empty()) return fail(texts::kUpdateNeedsClause);
  update.where_clause = QV_TRY(parse_optional_where(t));
  update.returning = parse_optional_returning(
      t, {Returning::AllOld, Returning::AllNew, Returning::ModifiedOld, Returning::ModifiedNew});
  return Statement{std::move(update)};
}

ParseResult parse_delete(Tokenizer& t) {
  Statement::Delete del;
  QV_TRY(expect_keyword(t, "FROM"));
  del.table_name = QV_TRY(parse_table_name(t));
  del.where_clause = QV_TRY(parse_optional_where(t));
  // Only ALL OLD is allowed. RETURNING ALL NEW * stays unread and makes parse refuse the
  // statement.
  del.returning = parse_optional_returning(t, {Returning::AllOld});
  return Statement{std::move(del)};
}

// Statement words match in any ASCII case. The fault for an unsupported one shows it in upper
// case.
ParseResult parse(std::string_view text) {
  Tokenizer t = QV_TRY(Tokenizer::tokenize(text));
  const std::string* first = t.next_token();
  if (first == nullptr) return fail(texts::kEmptyStatement);
  const std::string kind = to_upper_ascii(*first);
  // A starting value that each accepted branch overwrites; the remaining branch returns before it
  // is read.
  ParseResult statement = common::Err{std::string()};
  if (kind == "SELECT") {
    statement = parse_select(t);
  } else if (kind == "INSERT") {
    statement = parse_insert(t);
  } else if (kind == "UPDATE") {
    statement = parse_update(t);
  } else if (kind == "DELETE") {
    statement = parse_delete(t);
  } else {
    return fail(texts::kUnsupportedStatementPrefix, kind);
  }
  // A fault inside the statement goes first, since the cursor then stands somewhere in the middle
  // and the token there would only mislead.
  if (!statement) return statement;
  // Whatever follows a complete statement (a second SET, ORDER BY, an index name) would
  // change its meaning if honoured, so it is refused rather than dropped.
  if (const std::string* rest = t.peek()) return fail(texts::kUnexpectedTokenPrefix, *rest);
  return statement;
}

}  // namespace tessaloy::partiql::parser
