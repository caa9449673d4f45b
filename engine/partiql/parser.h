// The PartiQL parser: one statement text (the subset DynamoDB's ExecuteStatement,
// BatchExecuteStatement and ExecuteTransaction take) into a Statement record.
//
// Four statement kinds: SELECT, INSERT, UPDATE, DELETE. Values are literals or numbered `?`
// parameters; the parser never sees the parameter list (the executor binds the numbers), so
// it is a pure function of the text. Paths are kept as texts such as a.b[2].c. Errors are
// plain message texts; callers wrap them into their own validation error. Keywords match in
// any letter case; quoted tokens never match a keyword.
//
// Stricter than a read-what-you-expect parser in three ways: number literals must be valid
// DynamoDB numbers, literals nest at most Tokenizer::kMaxLiteralDepth containers deep, and
// a token left over after a complete statement is refused rather than silently dropped.
//
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.h"
#include "engine/partiql/tokenizer.h"
#include "engine/types/attribute_value.h"

namespace tessaloy::partiql::parser {

// A visitor of the parsed variants below, one lambda an alternative.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

using types::AttributeValue;

// A value inside a statement: a literal, or the `?` placeholder numbered from 0 in reading
// order through the statement.
struct PartiqlValue {
  struct Literal {
    AttributeValue value;
    bool operator==(const Literal&) const = default;
  };
  struct Parameter {
    std::uint64_t index = 0;
    bool operator==(const Parameter&) const = default;
  };
  std::variant<Literal, Parameter> value;

  static PartiqlValue literal(AttributeValue v) {
    PartiqlValue p;  // starts as a literal NULL
    std::get<Literal>(p.value).value = std::move(v);
    return p;
  }
  static PartiqlValue parameter(std::uint64_t index) { return {Parameter{index}}; }
  bool is_parameter() const { return std::holds_alternative<Parameter>(value); }
  // The literal's value, or nullptr for a parameter.
  const AttributeValue* if_literal() const {
    auto* l = std::get_if<Literal>(&value);
    return l ? &l->value : nullptr;
  }
  bool operator==(const PartiqlValue&) const = default;
};

// The item of INSERT: attribute name to value (members may be parameters, anything nested
// in them is literal).
using PartiqlItem = std::map<std::string, PartiqlValue, std::less<>>;

enum class CompareOp : std::uint8_t { Eq, Ne, Lt, Le, Gt, Ge };
// "=", "<>", "<", "<=", ">", ">=" (a statement's != reads as <>).
std::string_view compare_op_text(CompareOp op);

struct Condition {
  std::string path;
  CompareOp op = CompareOp::Eq;
  PartiqlValue value;
  bool operator==(const Condition&) const = default;
};

struct WhereCondition {
  struct Comparison {  // path op value
    Condition condition;
    bool operator==(const Comparison&) const = default;
  };
  struct Exists {  // EXISTS(path)
    std::string path;
    bool operator==(const Exists&) const = default;
  };
  struct NotExists {  // NOT EXISTS(path)
    std::string path;
    bool operator==(const NotExists&) const = default;
  };
  struct BeginsWith {  // BEGINS_WITH(path, value)
    std::string path;
    PartiqlValue value;
    bool operator==(const BeginsWith&) const = default;
  };
  struct NotBeginsWith {  // NOT BEGINS_WITH(path, value)
    std::string path;
    PartiqlValue value;
    bool operator==(const NotBeginsWith&) const = default;
  };
  struct Between {  // path BETWEEN low AND high
    std::string path;
    PartiqlValue low;
    PartiqlValue high;
    bool operator==(const Between&) const = default;
  };
  struct In {  // path IN (values) or path IN [values]; the list may be empty
    std::string path;
    std::vector<PartiqlValue> values;
    bool operator==(const In&) const = default;
  };
  struct Contains {  // CONTAINS(path, value)
    std::string path;
    PartiqlValue value;
    bool operator==(const Contains&) const = default;
  };
  struct IsMissing {  // path IS MISSING
    std::string path;
    bool operator==(const IsMissing&) const = default;
  };
  struct IsNotMissing {  // path IS NOT MISSING
    std::string path;
    bool operator==(const IsNotMissing&) const = default;
  };
  std::variant<Comparison, Exists, NotExists, BeginsWith, NotBeginsWith, Between, In, Contains, IsMissing,
               IsNotMissing>
      value;
  bool operator==(const WhereCondition&) const = default;
};

// The condition in disjunctive form: groups joined by OR, each a list of conditions joined
// by AND, in statement order. A parsed clause has at least one group, each non-empty.
struct WhereClause {
  std::vector<std::vector<WhereCondition>> groups;
  bool operator==(const WhereClause&) const = default;
};

// The right side of one SET assignment of UPDATE.
struct SetValue {
  struct Value {  // SET path = value
    PartiqlValue value;
    bool operator==(const Value&) const = default;
  };
  struct Add {  // SET path = source + value
    std::string path;
    PartiqlValue value;
    bool operator==(const Add&) const = default;
  };
  struct Subtract {  // SET path = source - value
    std::string path;
    PartiqlValue value;
    bool operator==(const Subtract&) const = default;
  };
  struct ListAppend {  // SET path = list_append(first, second)
    PartiqlValue first;
    PartiqlValue second;
    bool operator==(const ListAppend&) const = default;
  };
  std::variant<Value, Add, Subtract, ListAppend> value;
  bool operator==(const SetValue&) const = default;
};

struct SetClause {
  std::string path;
  SetValue value;
  bool operator==(const SetClause&) const = default;
};

// What an UPDATE or DELETE answers with: nothing, or (RETURNING ...) the whole item or its
// modified attributes, as they were before or are after the statement.
enum class Returning { None, AllOld, AllNew, ModifiedOld, ModifiedNew };

struct Statement {
  struct Select {
    std::string table_name;
    // Path texts in statement order; empty for SELECT *; the one entry "COUNT(*)" for a count.
    std::vector<std::string> projection;
    std::optional<WhereClause> where_clause;
    bool operator==(const Select&) const = default;
  };
  struct Insert {
    std::string table_name;
    PartiqlItem item;
    bool if_not_exists = false;
    bool operator==(const Insert&) const = default;
  };
  struct Update {
    std::string table_name;
    std::vector<SetClause> set_clauses;
    std::vector<std::string> remove_paths;
    std::optional<WhereClause> where_clause;
    Returning returning = Returning::None;
    bool operator==(const Update&) const = default;
  };
  struct Delete {
    std::string table_name;
    std::optional<WhereClause> where_clause;
    Returning returning = Returning::None;  // None or AllOld
    bool operator==(const Delete&) const = default;
  };
  std::variant<Select, Insert, Update, Delete> value;
  bool operator==(const Statement&) const = default;
};

using ParseResult = common::Result<Statement, std::string>;
using ValueResult = common::Result<PartiqlValue, std::string>;

// The one entry point: a whole statement text into its record, or the first failure's text.
ParseResult parse(std::string_view text);

// ---- Pieces of the grammar, each reading from the tokenizer's cursor ----------------------

// One token, unquoted.
common::Result<std::string, std::string> parse_table_name(Tokenizer& t);
// A path beginning with the already consumed `first` token, extended by [index] and .name.
common::Result<std::string, std::string> parse_dotted_path_from_token(std::string_view first, Tokenizer& t);
// The path argument of a WHERE function.
common::Result<std::string, std::string> parse_function_path(Tokenizer& t);
// No clause when the next token is not WHERE (nothing consumed).
common::Result<std::optional<WhereClause>, std::string> parse_optional_where(Tokenizer& t);
// The rest of an UPDATE or DELETE statement after its first word.
ParseResult parse_update(Tokenizer& t);
ParseResult parse_delete(Tokenizer& t);

// A value of a condition or assignment.
ValueResult parse_value(Tokenizer& t);
// The item literal of INSERT.
common::Result<PartiqlItem, std::string> parse_item_literal_partiql(Tokenizer& t);
// A value nested in an item literal (no parameters, no bare names).
common::Result<AttributeValue, std::string> parse_item_value(Tokenizer& t);
// The members of a set literal into one SS or NS.
common::Result<AttributeValue, std::string> set_literal_to_value(const std::vector<PartiqlValue>& members);
common::Result<AttributeValue, std::string> item_value_set_literal(const std::vector<AttributeValue>& members);

// The one projection text of SELECT COUNT(*), whatever letter case the statement used.
inline constexpr std::string_view kCountProjection = "COUNT(*)";

}  // namespace tessaloy::partiql::parser
