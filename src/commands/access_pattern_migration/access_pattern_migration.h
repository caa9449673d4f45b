// The start-up migration of older versions' access patterns (`accessPatterns` of a
// connection's context in store.json: named key-condition expressions with placeholder
// parameters) into saved queries of the profile of the same name. Patterns it understands
// become saved queries; the others are kept whole under `legacyAccessPatterns`; the
// `accessPatterns` member goes, so a later start finds nothing to convert.
//
//   if (auto counts = apply_startup_migration(inputs)) { save; report counts; }
//
// Accepted expressions: one "attr = :v" clause, or two clauses joined by AND (either one the
// partition clause "attr = :v"), a clause being "attr OP :v" (=, <, <=, >, >=),
// "begins_with(attr, :v)" or "attr BETWEEN :a AND :b"; keywords in any letter case.
//
// Runs on the start-up thread before any command is served, so it takes no lock; it only
// changes the store's memory through the writer, the caller saves.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json/value.h"
#include "src/dynamo/saved_query.h"

namespace quorvane::commands::access_pattern_migration {

using common::json::Value;
using dynamo::saved_query::SavedQuery;

// What the migration reports when it changed the store.
struct MigrationCounts {
  std::size_t converted = 0;
  std::size_t legacy = 0;
};

// What start-up hands over: a copy of one top-level member of the store (or nothing), a
// writer that replaces one member in the store's memory, the time as RFC 3339 UTC with
// milliseconds and "Z" (taken once), and a v4 UUID generator (36 lower-case characters).
struct MigrationInputs {
  std::function<std::optional<Value>(const std::string&)> read;
  std::function<void(const std::string&, Value)> write;
  std::string now_rfc3339;
  std::function<std::string()> new_id;
};

// One token of a legacy key-condition expression; names drop their "#", values their ":".
struct Token {
  enum class Kind { Name, Value, Op, LParen, RParen, Comma };
  Kind kind = Kind::Name;
  std::string text;  // names, values and operators
  bool operator==(const Token&) const = default;
};

// One parsed condition.
struct Clause {
  enum class Kind { Compare, BeginsWith, Between };
  Kind kind = Kind::Compare;
  std::string attribute;
  std::string op;      // Compare only
  std::string value;   // the (first) value placeholder
  std::string value2;  // Between only
  bool operator==(const Clause&) const = default;
};

// Nothing when a byte is not accepted (punctuation, quotes, non-ASCII, a lone "#" or ":").
std::optional<std::vector<Token>> tokenize(std::string_view expression);

// A recursive-descent reader over the tokens; every step consumes the token it looks at.
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  std::optional<std::string> placeholder();
  std::optional<std::string> attr_name();
  bool expect(const Token& token);
  std::optional<Clause> clause();
  bool at_end() const { return pos_ >= tokens_.size(); }
  // The next token, without consuming it.
  const Token* peek() const { return at_end() ? nullptr : &tokens_[pos_]; }

 private:
  const Token* next();

  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
};

// One clause, or two joined by "and"; nothing when the expression is not of that form.
std::optional<std::vector<Clause>> parse_expression(std::string_view expression);

// The value template of the entries filling `placeholder` (leading ":" ignored on both
// sides); nothing when none fills it, one is not a text, two differ or it is empty.
std::optional<std::string> template_for(const Value& parameters, std::string_view placeholder);

// The `name` texts of the table's stored saved queries, readable records or not.
std::vector<std::string> names_in_table(const Value& profile_state, const std::string& table_name);

// The table and saved query made from one legacy entry, or nothing when it cannot be
// converted. `new_id` is called only for an entry that converts.
std::optional<std::pair<std::string, SavedQuery>> convert(const Value& entry, const std::string& now,
                                                          const std::function<std::string()>& new_id);

struct MigrationResult {
  Value contexts;
  Value profiles;
  std::size_t converted = 0;
  std::size_t legacy = 0;
  bool changed = false;
};

MigrationResult migrate_access_patterns(const std::optional<Value>& contexts, const std::optional<Value>& profiles,
                                        const std::string& now, const std::function<std::string()>& new_id);

// Reads `connectionContexts` and `profiles`, migrates, and when anything changed writes both
// back (contexts first) and reports the counts.
std::optional<MigrationCounts> apply_startup_migration(const MigrationInputs& inputs);

}  // namespace quorvane::commands::access_pattern_migration
