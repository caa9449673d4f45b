/*
 * Turns the access patterns stored in each connection's context into saved queries of the profile
 * with the same key. The entry point reads both store members, and the migration works on its own
 * copies of them, so nothing reaches the store until the two results are written at the end. Each
 * pattern is converted on its own: its expression is split into tokens, parsed into one or two
 * clauses, and the placeholders in those clauses are replaced by the templates of its parameters.
 * A pattern that fails at any point is set aside whole, while a failure of the profile update
 * leaves that connection's patterns as they were.
 */
#include "src/commands/access_pattern_migration/access_pattern_migration.h"

#include <algorithm>
#include <cstdio>

#include "common/text/ascii.h"
#include "src/aws/credentials.h"
#include "src/aws/text.h"
#include "src/commands/saved_queries/saved_queries.h"
#include "src/commands/storage/state_store.h"
#include "src/dynamo/context_store.h"

namespace quorvane::commands::access_pattern_migration {

namespace {

using common::text::iequals_ascii;
using dynamo::saved_query::SavedQueryParam;

// The first slot takes the connection's key, the second the error of the profile update.
constexpr std::string_view kSkippedConnection =
    "[saved-queries] access-pattern migration skipped connection '{}': {}";

constexpr const char* kAccessPatterns = "accessPatterns";
constexpr const char* kLegacyAccessPatterns = "legacyAccessPatterns";

constexpr std::string_view kAnd = "and";
constexpr std::string_view kBetween = "between";
constexpr std::string_view kBeginsWith = "begins_with";
constexpr std::string_view kEqual = "=";
constexpr std::string_view kNotEqual = "<>";

// Dots and hyphens count as word bytes, so "a.b-c" is one token. The ranges are spelled out, which
// keeps the answer independent of the locale and refuses every non-ASCII byte.
bool is_word_byte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-' ||
         c == '.';
}

// The tokenizer has no keyword kind: keywords arrive as plain names, and the parser decides by
// position whether a name is one.
bool is_keyword(const Token& t, std::string_view word) {
  return t.kind == Token::Kind::Name && iequals_ascii(t.text, word);
}

// Parsed placeholders have lost their colon while stored ones may still carry it, so both sides go
// through here before they are compared.
std::string_view without_colons(std::string_view s) {
  while (!s.empty() && s.front() == ':') s.remove_prefix(1);
  return s;
}

// The pointer leads into `object` and holds only while that object is neither changed nor
// destroyed. A missing member and a non-object both give null.
const Value* member(const Value& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(std::string(name));
  return it == object.end() ? nullptr : &*it;
}

// An empty text is returned as such, not as nothing, so callers that need content check for that
// themselves.
std::optional<std::string> text_member(const Value& object, std::string_view name) {
  const Value* v = member(object, name);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

void diagnostic(const std::string& line) {
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

std::optional<std::vector<Token>> tokenize(std::string_view e) {
  std::vector<Token> out;
  std::size_t i = 0;
  // Returns `from` itself when no word byte stands there, which is how a lone "#" or ":" is
  // noticed below.
  auto word_at = [&](std::size_t from) {
    std::size_t end = from;
    while (end < e.size() && is_word_byte(e[end])) ++end;
    return end;
  };
  while (i < e.size()) {
    char c = e[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
    } else if (c == '(') {
      out.push_back({Token::Kind::LParen, ""});
      ++i;
    } else if (c == ')') {
      out.push_back({Token::Kind::RParen, ""});
      ++i;
    } else if (c == ',') {
      out.push_back({Token::Kind::Comma, ""});
      ++i;
    } else if (c == '=' || c == '<' || c == '>') {
      // Takes two bytes for "<=", "<>" and ">=", otherwise one; `i` then moves by the length
      // taken. "a<=:v" gives the name "a", the operator "<=" and the value "v".
      std::string op(1, c);
      if (i + 1 < e.size() && ((c == '<' && (e[i + 1] == '=' || e[i + 1] == '>')) || (c == '>' && e[i + 1] == '='))) {
        op.push_back(e[i + 1]);
      }
      i += op.size();
      out.push_back({Token::Kind::Op, std::move(op)});
    } else if (c == '#' || c == ':') {
      std::size_t end = word_at(i + 1);
      if (end == i + 1) return std::nullopt;
      out.push_back({c == '#' ? Token::Kind::Name : Token::Kind::Value, std::string(e.substr(i + 1, end - i - 1))});
      i = end;
    } else if (is_word_byte(c)) {
      std::size_t end = word_at(i);
      out.push_back({Token::Kind::Name, std::string(e.substr(i, end - i))});
      i = end;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// The pointer stays good for the parser's lifetime, since the token list does not change after
// construction. At the end the position stays put and null is returned.
const Token* Parser::next() { return at_end() ? nullptr : &tokens_[pos_++]; }

std::optional<std::string> Parser::placeholder() {
  const Token* t = next();
  if (t == nullptr || t->kind != Token::Kind::Value) return std::nullopt;
  return t->text;
}

// Refusing the reserved words stops "and = :v" from parsing as a comparison. "begins_with" is not
// among them, so it can still name an attribute when no parenthesis follows.
std::optional<std::string> Parser::attr_name() {
  const Token* t = next();
  if (t == nullptr || t->kind != Token::Kind::Name) return std::nullopt;
  for (std::string_view kw : {"and", "or", "not", "between"}) {
    if (iequals_ascii(t->text, kw)) return std::nullopt;
  }
  return t->text;
}

// The token is consumed even when it does not match. That is enough because the parser never
// backtracks: a failed clause makes the whole expression fail.
bool Parser::expect(const Token& token) {
  const Token* t = next();
  return t != nullptr && *t == token;
}

std::optional<Clause> Parser::clause() {
  const Token* first = peek();
  // Looks two tokens ahead before consuming anything, so that the function form is told apart from
  // an attribute of the same name.
  if (first != nullptr && is_keyword(*first, kBeginsWith) && pos_ + 1 < tokens_.size() &&
      tokens_[pos_ + 1].kind == Token::Kind::LParen) {
    pos_ += 2;
    Clause c{Clause::Kind::BeginsWith};
    auto attr = attr_name();
    if (!attr || !expect({Token::Kind::Comma, ""})) return std::nullopt;
    auto value = placeholder();
    if (!value || !expect({Token::Kind::RParen, ""})) return std::nullopt;
    c.attribute = std::move(*attr);
    c.value = std::move(*value);
    return c;
  }
  auto attr = attr_name();
  if (!attr) return std::nullopt;
  const Token* t = next();
  if (t == nullptr) return std::nullopt;
  // "<>" is a valid token but not an accepted condition; it skips this branch and ends at the
  // final refusal.
  if (t->kind == Token::Kind::Op && t->text != kNotEqual) {
    auto value = placeholder();
    if (!value) return std::nullopt;
    return Clause{Clause::Kind::Compare, std::move(*attr), t->text, std::move(*value), ""};
  }
  // The "and" between the two bounds is consumed here, so the caller does not take it for the
  // joiner of two clauses: "a = :p AND b BETWEEN :x AND :y" yields two clauses.
  if (is_keyword(*t, kBetween)) {
    auto low = placeholder();
    if (!low) return std::nullopt;
    const Token* and_token = next();
    if (and_token == nullptr || !is_keyword(*and_token, kAnd)) return std::nullopt;
    auto high = placeholder();
    if (!high) return std::nullopt;
    return Clause{Clause::Kind::Between, std::move(*attr), "", std::move(*low), std::move(*high)};
  }
  return std::nullopt;
}

std::optional<std::vector<Clause>> parse_expression(std::string_view expression) {
  auto tokens = tokenize(expression);
  if (!tokens) return std::nullopt;
  Parser p(std::move(*tokens));
  std::vector<Clause> clauses;
  auto first = p.clause();
  if (!first) return std::nullopt;
  clauses.push_back(std::move(*first));
  if (const Token* t = p.peek(); t != nullptr && is_keyword(*t, kAnd)) {
    // Only steps over the "and" just peeked at; the comparison is with that same token and cannot
    // fail.
    p.expect(*t);
    auto second = p.clause();
    if (!second) return std::nullopt;
    clauses.push_back(std::move(*second));
  }
  // Leftover tokens refuse the expression, which is also how a third clause is turned away.
  if (!p.at_end()) return std::nullopt;
  return clauses;
}

std::optional<std::string> template_for(const Value& parameters, std::string_view placeholder) {
  if (!parameters.is_array()) return std::nullopt;
  std::optional<std::string> found;
  for (const Value& p : parameters) {
    auto ph = text_member(p, "placeholder");
    // Entries for other placeholders are skipped before their template is looked at, so a bad
    // template there does no harm.
    if (!ph || without_colons(*ph) != without_colons(placeholder)) continue;
    auto tmpl = text_member(p, "valueTemplate");
    if (!tmpl) return std::nullopt;
    if (!found) {
      // Repeating a placeholder is fine as long as its templates are equal.
      found = std::move(tmpl);
    } else if (*found != *tmpl) {
      return std::nullopt;
    }
  }
  if (!found || found->empty()) return std::nullopt;
  return found;
}

std::vector<std::string> names_in_table(const Value& profile_state, const std::string& table_name) {
  std::vector<std::string> out;
  const Value* saved = member(profile_state, saved_queries::kSavedQueriesKey);
  const Value* list = saved ? member(*saved, table_name) : nullptr;
  if (list == nullptr || !list->is_array()) return out;
  for (const Value& e : *list) {
    if (auto name = text_member(e, "name")) out.push_back(std::move(*name));
  }
  return out;
}

std::optional<std::pair<std::string, SavedQuery>> convert(const Value& entry, const std::string& now,
                                                          const std::function<std::string()>& new_id) {
  auto name = text_member(entry, "name");
  // Trimming serves only this check; the name is stored with its white space.
  if (!name || aws::credentials::trim_white_space(*name).empty()) return std::nullopt;
  auto table = text_member(entry, "table");
  if (!table || table->empty()) return std::nullopt;
  const Value* params = member(entry, "parameters");
  // Anything but an array counts as no parameters. Such an entry is refused further down, because
  // the partition placeholder then finds no template.
  const Value parameters = params && params->is_array() ? *params : Value::array();
  auto expression = text_member(entry, "keyConditionExpression");
  if (!expression) return std::nullopt;

  auto clauses = parse_expression(*expression);
  if (!clauses) return std::nullopt;
  auto is_partition = [](const Clause& c) { return c.kind == Clause::Kind::Compare && c.op == kEqual; };
  const Clause* partition = nullptr;
  const Clause* sort = nullptr;
  if (clauses->size() == 1) {
    if (!is_partition(clauses->front())) return std::nullopt;
    partition = &clauses->front();
  } else {
    const Clause& a = (*clauses)[0];
    const Clause& b = (*clauses)[1];
    if (a.attribute == b.attribute) return std::nullopt;
    // The first equality wins: "a = :x AND b = :y" makes a the partition clause and b the sort
    // clause, with operator "=".
    if (is_partition(a)) {
      partition = &a;
      sort = &b;
    } else if (is_partition(b)) {
      partition = &b;
      sort = &a;
    } else {
      return std::nullopt;
    }
  }

  auto pk_template = template_for(parameters, partition->value);
  if (!pk_template) return std::nullopt;
  SavedQuery q;
  q.partition_key_value = std::move(*pk_template);
  if (sort != nullptr) {
    auto sk_template = template_for(parameters, sort->value);
    if (!sk_template) return std::nullopt;
    q.sort_key_value = std::move(*sk_template);
    switch (sort->kind) {
      case Clause::Kind::Compare:
        q.sort_key_operator = sort->op;
        break;
      case Clause::Kind::BeginsWith:
        q.sort_key_operator = kBeginsWith;
        break;
      case Clause::Kind::Between: {
        auto end_template = template_for(parameters, sort->value2);
        if (!end_template) return std::nullopt;
        q.sort_key_operator = kBetween;
        q.sort_key_value2 = std::move(*end_template);
        break;
      }
    }
  }

  // Every refusal lies above this point, so no identifier is drawn for an entry that is set aside.
  q.id = new_id();
  q.name = std::move(*name);
  q.description = text_member(entry, "description").value_or("");
  q.index_name = text_member(entry, "index");
  q.updated_at = now;
  // Keeps each named parameter in its stored order, whether or not the expression uses it.
  for (const Value& p : parameters) {
    if (auto pname = text_member(p, "name")) {
      q.params.push_back(SavedQueryParam{std::move(*pname), text_member(p, "description").value_or("")});
    }
  }
  return std::make_pair(std::move(*table), std::move(q));
}

MigrationResult migrate_access_patterns(const std::optional<Value>& contexts, const std::optional<Value>& profiles,
                                        const std::string& now, const std::function<std::string()>& new_id) {
  MigrationResult r;
  r.contexts = contexts ? *contexts : Value::object();
  r.profiles = profiles ? *profiles : Value::object();
  if (!r.contexts.is_object()) return r;

  for (auto it = r.contexts.begin(); it != r.contexts.end(); ++it) {
    Value& context = it.value();
    if (!context.is_object()) continue;
    auto found = context.find(kAccessPatterns);
    if (found == context.end()) continue;
    // The value is moved out first because erasing invalidates `found`. The member goes, and the
    // change is recorded, even when it holds no usable patterns.
    Value patterns = std::move(*found);
    context.erase(found);
    r.changed = true;
    if (!patterns.is_array() || patterns.empty()) continue;

    // Counted per connection and added to the totals only after the profile update succeeds, so a
    // skipped connection contributes nothing.
    std::size_t converted = 0;
    Value legacy = Value::array();
    // A pattern that cannot be stored goes to `legacy` and does not fail the callback, so an error
    // can come only from the profile update itself.
    auto migrated = storage::apply_to_profile(r.profiles, it.key(), [&](Value& state) -> common::Result<Value> {
      for (const Value& entry : patterns) {
        auto made = convert(entry, now, new_id);
        if (!made) {
          legacy.push_back(entry);
          continue;
        }
        auto& [table, query] = *made;
        // Read again for each entry because `state` grows in this loop: of two patterns with the
        // same name and table, the first converts and the second becomes legacy.
        auto names = names_in_table(state, table);
        if (std::find(names.begin(), names.end(), query.name) != names.end()) {
          legacy.push_back(entry);
          continue;
        }
        auto stored = saved_queries::upsert_saved_query_in_state(state, table, std::move(query));
        if (!stored) {
          legacy.push_back(entry);
          continue;
        }
        state = std::move(stored).value();
        ++converted;
      }
      return Value();
    });
    if (!migrated) {
      diagnostic(aws::fill(kSkippedConnection, {it.key(), migrated.error()}));
      // The loop only copied from `patterns`, so the list goes back complete, ready for a later
      // start.
      context[kAccessPatterns] = std::move(patterns);
      continue;
    }
    r.profiles = std::move(migrated).value();
    r.converted += converted;
    if (!legacy.empty()) {
      r.legacy += legacy.size();
      Value& kept = context[kLegacyAccessPatterns];
      // Patterns kept by an earlier run stay in front and the new ones are appended; a value that
      // is not an array is replaced.
      if (!kept.is_array()) kept = Value::array();
      for (Value& e : legacy) kept.push_back(std::move(e));
    }
  }
  return r;
}

std::optional<MigrationCounts> apply_startup_migration(const MigrationInputs& inputs) {
  const std::string contexts_key(dynamo::context_store::kConnectionContextsKey);
  auto r = migrate_access_patterns(inputs.read(contexts_key), inputs.read(std::string(storage::kProfilesKey)), inputs.now_rfc3339,
                                   inputs.new_id);
  // Without a change neither member is written. A result with both counts at zero is possible, for
  // instance when only an empty pattern list was removed.
  if (!r.changed) return std::nullopt;
  inputs.write(contexts_key, std::move(r.contexts));
  inputs.write(std::string(storage::kProfilesKey), std::move(r.profiles));
  return MigrationCounts{r.converted, r.legacy};
}

}  // namespace quorvane::commands::access_pattern_migration
