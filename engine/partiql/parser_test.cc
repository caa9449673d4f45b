/*
 * Checks the parser by turning each parsed record into one compact text and comparing it with an
 * expected text, while a refused statement is compared by its exact error message. The render
 * overloads build on each other, from a single value through conditions and clauses up to a whole
 * statement, so a table row covers the full record it prints. Statement tables go through parse by
 * way of check_parses and check_fails; value tables go through value_of, which drives the
 * tokenizer and parse_value directly. A few tests read record fields themselves, where a rendering
 * would not show enough. The tests share no state, and each case starts from its own text.
 */
#include "engine/partiql/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaloy::partiql::parser {
namespace {

// ---- A compact rendering of parsed records, so that cases compare one whole text --------

std::string render(const PartiqlValue& v) {
  // if_literal returns nullptr for a parameter, which makes the std::get below valid. The
  // literal's text carries its type tag, so N("1") and S("1") cannot be confused, and a parameter
  // shows its number, as in ?0.
  if (const AttributeValue* literal = v.if_literal()) return literal->debug_text();
  return "?" + std::to_string(std::get<PartiqlValue::Parameter>(v.value).index);
}

// Order is kept and an empty list gives [], so the rendering tells an empty IN list from one with
// members.
std::string render(const std::vector<PartiqlValue>& values) {
  // The separator goes before each member but the first: 1 and ? come out as [N("1"), ?0].
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + render(values[i]);
  return out + "]";
}

// Overloaded has no catch-all lambda, so a new alternative in WhereCondition stops this from
// compiling until it gets a rendering here.
std::string render(const WhereCondition& c) {
  return std::visit(
      Overloaded{
          [](const WhereCondition::Comparison& x) {
            // compare_op_text gives a string_view, which is copied into a string before being
            // joined with +. The operator comes out in its canonical spelling, so a statement's !=
            // shows as <>.
            return x.condition.path + " " + std::string(compare_op_text(x.condition.op)) + " " +
                   render(x.condition.value);
          },
          [](const WhereCondition::Exists& x) { return "EXISTS(" + x.path + ")"; },
          [](const WhereCondition::NotExists& x) { return "NOT EXISTS(" + x.path + ")"; },
          [](const WhereCondition::BeginsWith& x) { return "BEGINS_WITH(" + x.path + ", " + render(x.value) + ")"; },
          [](const WhereCondition::NotBeginsWith& x) {
            // The negated forms are alternatives of their own, not a flag on the positive ones, so
            // each needs its own text.
            return "NOT BEGINS_WITH(" + x.path + ", " + render(x.value) + ")";
          },
          [](const WhereCondition::Between& x) {
            // This AND belongs to the one condition. It looks the same as the AND that joins
            // conditions, so "a BETWEEN 1 AND 5 AND b = 2" renders as a group of two conditions,
            // not three.
            return x.path + " BETWEEN " + render(x.low) + " AND " + render(x.high);
          },
          [](const WhereCondition::In& x) { return x.path + " IN " + render(x.values); },
          [](const WhereCondition::Contains& x) { return "CONTAINS(" + x.path + ", " + render(x.value) + ")"; },
          [](const WhereCondition::IsMissing& x) { return x.path + " IS MISSING"; },
          [](const WhereCondition::IsNotMissing& x) { return x.path + " IS NOT MISSING"; },
      },
      c.value);
}

// The leading space is part of this text, so callers append the result directly and a statement
// without a clause ends cleanly after what came before.
std::string render(const std::optional<WhereClause>& w) {
  if (!w) return "";
  std::string out = " WHERE ";
  for (std::size_t g = 0; g < w->groups.size(); ++g) {
    // Each group gets its own parentheses, even a single one, to make the precedence visible: a =
    // 1 AND b = 2 OR c = 3 shows as (a AND b) OR (c), with AND binding tighter.
    out += g ? " OR (" : "(";
    for (std::size_t i = 0; i < w->groups[g].size(); ++i) out += (i ? " AND " : "") + render(w->groups[g][i]);
    out += ")";
  }
  return out;
}

// Paths are printed bare, without type tags or quotes, so a path written with quoted names shows
// the text that was stored: "x y".'z' appears as x y.z. The empty projection of SELECT * gives [].
std::string render_paths(const std::vector<std::string>& paths) {
  std::string out = "[";
  for (std::size_t i = 0; i < paths.size(); ++i) out += (i ? ", " : "") + paths[i];
  return out + "]";
}

// The left path is always printed, then the form of the right side. For Add and Subtract the
// source path is printed too, since it is stored separately from the target: n = m + 1 would keep
// both names.
std::string render(const SetClause& c) {
  return c.path + " = " +
         std::visit(Overloaded{
                        [](const SetValue::Value& x) { return render(x.value); },
                        [](const SetValue::Add& x) { return x.path + " + " + render(x.value); },
                        [](const SetValue::Subtract& x) { return x.path + " - " + render(x.value); },
                        [](const SetValue::ListAppend& x) {
                          return "list_append(" + render(x.first) + ", " + render(x.second) + ")";
                        },
                    },
                    c.value.value);
}

// The returning field of UPDATE and DELETE is left out of this text, so two statements that differ
// only there render alike. A case about RETURNING has to read the field itself, as ReturningForms
// does.
std::string render(const Statement& s) {
  return std::visit(
      Overloaded{
          [](const Statement::Select& x) {
            return "SELECT " + render_paths(x.projection) + " FROM " + x.table_name + render(x.where_clause);
          },
          [](const Statement::Insert& x) {
            std::string out = "INSERT " + x.table_name + " {";
            // A map iterator has no index to test, so a flag decides where the comma goes.
            bool first = true;
            // The item is an ordered map, so members come out sorted by name and not in statement
            // order: {'pk': 'a', 'n': 1} renders with n first. Expected texts must be written in
            // that order.
            for (const auto& [name, value] : x.item) {
              out += (first ? "" : ", ") + name + ": " + render(value);
              first = false;
            }
            return out + "}" + (x.if_not_exists ? " IF NOT EXISTS" : "");
          },
          [](const Statement::Update& x) {
            std::string out = "UPDATE " + x.table_name;
            // A clause with no entries prints nothing, so "UPDATE t REMOVE a" shows no SET part,
            // and a stray assignment would show up as a mismatch.
            if (!x.set_clauses.empty()) {
              out += " SET [";
              for (std::size_t i = 0; i < x.set_clauses.size(); ++i) out += (i ? ", " : "") + render(x.set_clauses[i]);
              out += "]";
            }
            if (!x.remove_paths.empty()) out += " REMOVE " + render_paths(x.remove_paths);
            return out + render(x.where_clause);
          },
          [](const Statement::Delete& x) { return "DELETE " + x.table_name + render(x.where_clause); },
      },
      s.value);
}

// One table row. With check_parses and check_fails the text is a whole statement; with value_of it
// is a single value, and the expected text of a failure then starts with the stage that refused
// it, such as "error: ".
struct Case {
  std::string text;
  std::string expected;  // the rendering, or the exact error text
};

// ASSERT leaves only this helper, so a statement that fails to parse skips the rest of its table
// while the calling test carries on. A wrong rendering is an EXPECT and lets the next row run.
void check_parses(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    auto r = parse(c.text);
    // Must come before *r, which has a value only on success. The streamed message is evaluated
    // only when the assertion fails, so error() is not read from a good result.
    ASSERT_TRUE(r.ok()) << c.text << "\n  error: " << r.error();
    EXPECT_EQ(render(*r), c.expected) << c.text;
  }
}

// The reverse of check_parses: a row passes only when parse refuses the text with exactly this
// message, so rewording an error in the parser means updating the tables.
void check_fails(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    auto r = parse(c.text);
    // When a statement is accepted by mistake, the rendering in the message shows how it was
    // understood.
    ASSERT_FALSE(r.ok()) << c.text << "\n  parsed as: " << render(*r);
    EXPECT_EQ(r.error(), c.expected) << c.text;
  }
}

// ---- Statements --------------------------------------------------------------------------

TEST(PartiqlParse, Select) {
  // Quotes are dropped from table and attribute names, but an index keeps its token as written, so
  // a['x'] retains them. A bare count in any letter case begins COUNT(*) and is stored in one
  // spelling; quoting it makes it an ordinary attribute.
  check_parses({
      {"SELECT * FROM Music", "SELECT [] FROM Music"},
      {"select * from Music", "SELECT [] FROM Music"},
      {"SELECT * FROM 'Music'", "SELECT [] FROM Music"},
      {"SELECT * FROM \"Music\"", "SELECT [] FROM Music"},
      {"SELECT a.b[1], c FROM t", "SELECT [a.b[1], c] FROM t"},
      {"SELECT \"x y\".'z'[0][2].w FROM t", "SELECT [x y.z[0][2].w] FROM t"},
      {"SELECT a['x'] FROM t", "SELECT [a['x']] FROM t"},
      {"SELECT COUNT(*) FROM t", "SELECT [COUNT(*)] FROM t"},
      {"SELECT count(*) FROM t", "SELECT [COUNT(*)] FROM t"},
      {"SELECT CoUnT ( * ) FROM t", "SELECT [COUNT(*)] FROM t"},
      {"SELECT \"count\" FROM t", "SELECT [count] FROM t"},
      {"SELECT * FROM t WHERE pk = 'a'", "SELECT [] FROM t WHERE (pk = S(\"a\"))"},
  });
}

TEST(PartiqlParse, InsertUpdateDelete) {
  // The left side of + or - becomes a path even when quoted, so 'n' - ? renders as n - ?0. The
  // arguments of list_append are values, and a bare name there is stored as a string: l becomes
  // S("l"). An empty item parses, as the parser has no key rule.
  check_parses({
      {"INSERT INTO t VALUE {'pk': 'a', 'n': 1}", "INSERT t {n: N(\"1\"), pk: S(\"a\")}"},
      {"insert into \"t\" value {'pk': 'a'} if not exists", "INSERT t {pk: S(\"a\")} IF NOT EXISTS"},
      {"INSERT INTO t VALUE {'pk': 'a'} IF NOT EXISTS", "INSERT t {pk: S(\"a\")} IF NOT EXISTS"},
      {"INSERT INTO t VALUE {}", "INSERT t {}"},
      {"UPDATE t SET a = 'x' WHERE pk = 'k'", "UPDATE t SET [a = S(\"x\")] WHERE (pk = S(\"k\"))"},
      {"UPDATE t SET n = n + 1", "UPDATE t SET [n = n + N(\"1\")]"},
      {"UPDATE t SET n = 'n' - ?", "UPDATE t SET [n = n - ?0]"},
      {"UPDATE t SET m.n = m.n + 2", "UPDATE t SET [m.n = m.n + N(\"2\")]"},
      {"UPDATE t SET l = LIST_APPEND(l, [1])", "UPDATE t SET [l = list_append(S(\"l\"), L([N(\"1\")]))]"},
      {"UPDATE t SET a = 1, b[0] = 2 REMOVE c, d.e WHERE pk = 'k'",
       "UPDATE t SET [a = N(\"1\"), b[0] = N(\"2\")] REMOVE [c, d.e] WHERE (pk = S(\"k\"))"},
      {"UPDATE t REMOVE a", "UPDATE t REMOVE [a]"},
      {"DELETE FROM t WHERE pk = 'a' AND sk = 1", "DELETE t WHERE (pk = S(\"a\") AND sk = N(\"1\"))"},
      {"delete from t", "DELETE t"},
  });
}

TEST(PartiqlParse, WhereForms) {
  // Commas in an IN list are separators that may be missing, repeated or trailing: (1 2 3) has
  // three values and (,,'x',) has one. A bracketed list inside the parentheses is one list value.
  // BETWEEN takes the first AND that follows it, and the next one joins conditions. A bare word on
  // the right side is a string, as in = b.
  check_parses({
      {"SELECT * FROM t WHERE a = 1 AND b = 2 OR c = 3",
       "SELECT [] FROM t WHERE (a = N(\"1\") AND b = N(\"2\")) OR (c = N(\"3\"))"},
      {"SELECT * FROM t WHERE a BETWEEN 1 AND 5 AND b = 2",
       "SELECT [] FROM t WHERE (a BETWEEN N(\"1\") AND N(\"5\") AND b = N(\"2\"))"},
      {"SELECT * FROM t WHERE a <> 1 and b != 2 or c < 3 OR d <= 4 Or e > 5 oR f >= 6",
       "SELECT [] FROM t WHERE (a <> N(\"1\") AND b <> N(\"2\")) OR (c < N(\"3\")) OR (d <= N(\"4\")) OR "
       "(e > N(\"5\")) OR (f >= N(\"6\"))"},
      {"SELECT * FROM t WHERE a IN (1 2 3)", "SELECT [] FROM t WHERE (a IN [N(\"1\"), N(\"2\"), N(\"3\")])"},
      {"SELECT * FROM t WHERE a IN [1, 2, 3,]", "SELECT [] FROM t WHERE (a IN [N(\"1\"), N(\"2\"), N(\"3\")])"},
      {"SELECT * FROM t WHERE a IN (,,'x',)", "SELECT [] FROM t WHERE (a IN [S(\"x\")])"},
      {"SELECT * FROM t WHERE a in ()", "SELECT [] FROM t WHERE (a IN [])"},
      {"SELECT * FROM t WHERE a IN ([1], ?)", "SELECT [] FROM t WHERE (a IN [L([N(\"1\")]), ?0])"},
      {"SELECT * FROM t WHERE exists(a.b) AND NOT Exists(c[1])",
       "SELECT [] FROM t WHERE (EXISTS(a.b) AND NOT EXISTS(c[1]))"},
      {"SELECT * FROM t WHERE begins_with(a, 'x') AND not BEGINS_WITH(\"b\", ?)",
       "SELECT [] FROM t WHERE (BEGINS_WITH(a, S(\"x\")) AND NOT BEGINS_WITH(b, ?0))"},
      {"SELECT * FROM t WHERE contains(tags, 'red')", "SELECT [] FROM t WHERE (CONTAINS(tags, S(\"red\")))"},
      {"SELECT * FROM t WHERE a IS MISSING OR b is not missing",
       "SELECT [] FROM t WHERE (a IS MISSING) OR (b IS NOT MISSING)"},
      {"SELECT * FROM t WHERE \"not\" = 1", "SELECT [] FROM t WHERE (not = N(\"1\"))"},
      {"SELECT * FROM t WHERE a.'b c'[3].d = b", "SELECT [] FROM t WHERE (a.b c[3].d = S(\"b\"))"},
      {"SELECT * FROM t WHERE ( = 1", "SELECT [] FROM t WHERE (( = N(\"1\"))"},
      {"SELECT * FROM t WHERE s = <<1, 2> >", "SELECT [] FROM t WHERE (s = NS([\"1\", \"2\"]))"},
  });
}

TEST(PartiqlParse, ParametersAreNumberedFromZeroInReadingOrder) {
  // Numbers follow the text, not the record. In the INSERT row z is written first and gets ?0,
  // though the sorted item prints it last. A literal between placeholders uses no number, so IN
  // (?, 1, ?) after two earlier ones gives ?2 and ?3.
  check_parses({
      {"UPDATE t SET a = ? WHERE pk = ?", "UPDATE t SET [a = ?0] WHERE (pk = ?1)"},
      {"INSERT INTO t VALUE {'z': ?, 'a': ?, 'm': 'x'}", "INSERT t {a: ?1, m: S(\"x\"), z: ?0}"},
      {"SELECT * FROM t WHERE a BETWEEN ? AND ? OR b IN (?, 1, ?) AND c = ?",
       "SELECT [] FROM t WHERE (a BETWEEN ?0 AND ?1) OR (b IN [?2, N(\"1\"), ?3] AND c = ?4)"},
      {"UPDATE t SET l = list_append(?, ?), n = n + ? WHERE pk = ?",
       "UPDATE t SET [l = list_append(?0, ?1), n = n + ?2] WHERE (pk = ?3)"},
  });
  // Every statement starts counting again.
  check_parses({{"DELETE FROM t WHERE pk = ?", "DELETE t WHERE (pk = ?0)"}});
}

TEST(PartiqlParse, StatementFailures) {
  // A character the tokenizer refuses is reported before any grammar error: "FOO ; bar" names the
  // semicolon, not FOO. A message without "but got" means the text ended there. In "SELECT a, FROM
  // t" the comma makes FROM an attribute name, so the complaint is about t. An unsupported first
  // word is echoed in upper case, and a quoted one keeps its quotes because it is never a keyword.
  check_fails({
      {"SELECT * FROM Music;", "Unexpected character: ';'"},
      {"SELECT * FROM t WHERE a = 'ok' AND b = ;", "Unexpected character: ';'"},
      {"FOO ; bar", "Unexpected character: ';'"},
      {"", "Empty statement"},
      {"   \t\n", "Empty statement"},
      {"exists(a)", "Unsupported statement type: EXISTS"},
      {"upsert t", "Unsupported statement type: UPSERT"},
      {"'select' * from t", "Unsupported statement type: 'SELECT'"},
      {"SELECT", "Expected projection"},
      {"SELECT a,", "Expected projection attribute name"},
      {"SELECT a, FROM t", "Expected 'FROM' but got 't'"},
      {"SELECT a", "Expected 'FROM'"},
      {"SELECT count FROM t", "Expected '(' but got 'FROM'"},
      {"SELECT COUNT(a) FROM t", "Expected '*' but got 'a'"},
      {"SELECT * FROM", "Expected table name"},
      {"SELECT a[", "Expected index in '[]'"},
      {"SELECT a[1", "Expected ']'"},
      {"SELECT a[1 FROM t", "Expected ']' but got 'FROM'"},
      {"SELECT a.", "Expected attribute name after '.'"},
      {"INSERT INTO t VALUES {'pk': 'a'}", "Expected 'VALUE' but got 'VALUES'"},
      {"INSERT t VALUE {'pk': 'a'}", "Expected 'INTO' but got 't'"},
      {"INSERT INTO t VALUE {'pk': 'a'} IF EXISTS", "Expected 'NOT' but got 'EXISTS'"},
      {"INSERT INTO t VALUE {'pk': 'a'} IF NOT", "Expected 'EXISTS'"},
      {"UPDATE t WHERE pk = 'a'", "UPDATE requires at least one SET or REMOVE clause"},
      {"UPDATE t", "UPDATE requires at least one SET or REMOVE clause"},
      {"UPDATE", "Expected table name"},
      {"UPDATE t SET", "Expected attribute path in SET"},
      {"UPDATE t SET a", "Expected '='"},
      {"UPDATE t SET a + 1", "Expected '=' but got '+'"},
      {"UPDATE t SET a = 1,", "Expected attribute path in SET"},
      {"UPDATE t SET n = 1 + n", "Expected attribute path on left side of '+' expression"},
      {"UPDATE t SET n = ? - 1", "Expected attribute path on left side of '-' expression"},
      {"UPDATE t SET n = n +", "Expected value"},
      {"UPDATE t SET l = list_append(l", "Expected ',' in list_append"},
      {"UPDATE t SET l = list_append(l [1])", "Expected ',' but got '['"},
      {"UPDATE t SET l = list_append(l, [1]", "Expected ')'"},
      {"UPDATE t REMOVE", "Expected attribute path in REMOVE"},
      {"UPDATE t REMOVE a,", "Expected attribute path in REMOVE"},
      {"DELETE t WHERE pk = 1", "Expected 'FROM' but got 't'"},
  });
}

TEST(PartiqlParse, WhereFailures) {
  // The wrong token is named where the grammar noticed it. In a == 1 the first = is the operator,
  // so the second stands where a value should. Parentheses do not group conditions: in (pk = 'a')
  // the opening one is read as the path and pk lands in the operator's place. NOT accepts only
  // EXISTS and BEGINS_WITH, and echoes another word as it was written.
  check_fails({
      {"SELECT * FROM t WHERE", "Expected condition in WHERE"},
      {"SELECT * FROM t WHERE a = 1 AND", "Expected condition in WHERE"},
      {"SELECT * FROM t WHERE a = 1 OR", "Expected condition in WHERE"},
      {"SELECT * FROM t WHERE NOT", "Expected function name after NOT"},
      {"SELECT * FROM t WHERE NOT a = 1", "Unsupported NOT function: a"},
      {"SELECT * FROM t WHERE NOT contains(a, 1)", "Unsupported NOT function: contains"},
      {"SELECT * FROM t WHERE EXISTS", "Expected '('"},
      {"SELECT * FROM t WHERE EXISTS(", "Expected path in function"},
      {"SELECT * FROM t WHERE EXISTS(a", "Expected ')'"},
      {"SELECT * FROM t WHERE EXISTS a", "Expected '(' but got 'a'"},
      {"SELECT * FROM t WHERE BEGINS_WITH(a", "Expected ',' in BEGINS_WITH"},
      {"SELECT * FROM t WHERE NOT BEGINS_WITH(a", "Expected ',' in NOT BEGINS_WITH"},
      {"SELECT * FROM t WHERE CONTAINS(a", "Expected ',' in CONTAINS"},
      {"SELECT * FROM t WHERE CONTAINS(a 'x')", "Expected ',' but got ''x''"},
      {"SELECT * FROM t WHERE a", "Expected operator after attribute path"},
      {"SELECT * FROM t WHERE a IN", "Expected '(' or '[' after IN"},
      {"SELECT * FROM t WHERE a IN 1", "Expected '(' or '[' after IN, got '1'"},
      {"SELECT * FROM t WHERE a IN (1, 2", "Unexpected end of IN list"},
      {"SELECT * FROM t WHERE a IN (1, 2]", "Unexpected value token: ]"},
      {"SELECT * FROM t WHERE a IS", "Expected MISSING or NOT after IS"},
      {"SELECT * FROM t WHERE a IS null", "Expected MISSING or NOT MISSING after IS, got 'NULL'"},
      {"SELECT * FROM t WHERE a IS NOT NULL", "Expected 'MISSING' but got 'NULL'"},
      {"SELECT * FROM t WHERE a BETWEEN 1 5", "Expected 'AND' but got '5'"},
      {"SELECT * FROM t WHERE a == 1", "Unexpected value token: ="},
      {"SELECT * FROM t WHERE a LIKE 'x'", "Unknown operator: LIKE"},
      {"SELECT * FROM t WHERE (pk = 'a')", "Unknown operator: pk"},
      {"SELECT * FROM t WHERE a =", "Expected value"},
  });
}

// Leftover tokens would otherwise be dropped and change the statement's meaning silently
// (a SET after REMOVE, an index name after the table, an ORDER BY); they are refused.
TEST(PartiqlParse, TokensAfterACompleteStatementAreRefused) {
  // An incomplete or unsupported RETURNING form is reported at the word RETURNING itself, not at
  // the part that did not fit. Once a form is complete, the token after it is named instead, such
  // as x after ALL NEW *. SET has to come before REMOVE, so a SET after it counts as left over.
  check_fails({
      {"UPDATE t REMOVE a SET b = 1", "Unexpected token: SET"},
      {"UPDATE t SET a = 1 SET b = 2", "Unexpected token: SET"},
      {"UPDATE t SET a = b[1] + 1", "Unexpected token: ["},
      {"SELECT * FROM Music ORDER BY x", "Unexpected token: ORDER"},
      {"SELECT * FROM \"Music\".\"ByArtist\"", "Unexpected token: ."},
      {"SELECT * FROM t WHERE pk = 'a' pk = 'b'", "Unexpected token: pk"},
      {"INSERT INTO t VALUE {'pk': 'a'} RETURNING x", "Unexpected token: RETURNING"},
      {"INSERT INTO t VALUE {'pk': 'a'} IF NOT EXISTS x", "Unexpected token: x"},
      {"DELETE FROM t WHERE pk = 'a' '", "Unexpected token: '"},
      {"SELECT * FROM t WHERE pk = <<1>> >", "Unexpected token: >"},
      // Only the four RETURNING forms of UPDATE and ALL OLD * of DELETE are read.
      {"UPDATE t SET a = 1 WHERE pk = 'x' RETURNING ALL NEW", "Unexpected token: RETURNING"},
      {"UPDATE t SET a = 1 WHERE pk = 'x' RETURNING ALL NEW a", "Unexpected token: RETURNING"},
      {"UPDATE t SET a = 1 WHERE pk = 'x' RETURNING SOME NEW *", "Unexpected token: RETURNING"},
      {"UPDATE t SET a = 1 WHERE pk = 'x' RETURNING ALL NEW * x", "Unexpected token: x"},
      {"UPDATE t REMOVE a RETURNING ALL NEW * SET b = 1", "Unexpected token: SET"},
      {"DELETE FROM t WHERE pk = 'x' RETURNING ALL NEW *", "Unexpected token: RETURNING"},
      {"DELETE FROM t WHERE pk = 'x' RETURNING MODIFIED OLD *", "Unexpected token: RETURNING"},
      {"SELECT * FROM t RETURNING ALL OLD *", "Unexpected token: RETURNING"},
  });
}

TEST(PartiqlParse, ReturningForms) {
  using parser::Returning;
  // Covers the four forms and the default when the words are absent, with mixed letter case and
  // after both SET and REMOVE.
  const std::vector<std::pair<std::string, Returning>> updates = {
      {"UPDATE t SET a = 5 WHERE pk = 'x'", Returning::None},
      {"UPDATE t SET a = 5 WHERE pk = 'x' RETURNING ALL OLD *", Returning::AllOld},
      {"update t set a = 5 where pk = 'x' returning all new *", Returning::AllNew},
      {"UPDATE t SET a = 5 WHERE pk = 'x' RETURNING MODIFIED OLD *", Returning::ModifiedOld},
      {"UPDATE t REMOVE a WHERE pk = 'x' RETURNING Modified New *", Returning::ModifiedNew},
  };
  for (const auto& [text, form] : updates) {
    auto r = parse(text);
    // Guards the two dereferences below; the text in the message tells which row failed.
    ASSERT_TRUE(r) << text << ": " << r.error();
    EXPECT_EQ(std::get<Statement::Update>(r->value).returning, form) << text;
  }
  auto del = parse("DELETE FROM t WHERE pk = 'x' RETURNING ALL OLD *");
  ASSERT_TRUE(del) << del.error();
  // ALL OLD * is the one form DELETE reads; the other two tried on it are in the table of refused
  // tokens above.
  EXPECT_EQ(std::get<Statement::Delete>(del->value).returning, Returning::AllOld);
}

// ---- Values ------------------------------------------------------------------------------

// Reads one value with parse_value and requires every token to be used.
std::string value_of(const std::string& text) {
  auto t = Tokenizer::tokenize(text);
  // Failures come back as text because a gtest ASSERT cannot be used in a function that returns a
  // value. The prefix names the stage, so a row expecting "error: " also shows that tokenizing
  // succeeded.
  if (!t) return "tokenize: " + t.error();
  auto v = parse_value(*t);
  if (!v) return "error: " + v.error();
  // parse_value stops after one value and does not look further, so without this check "1 2" would
  // pass as 1. The peeked token is dereferenced only when at_end has said there is one.
  if (!t->at_end()) return "left over: " + *t->peek();
  return render(*v);
}

TEST(PartiqlValue, Literals) {
  // Quoting decides the type: 'true' is a string, while true in any letter case is a BOOL. A sign
  // apart from its digits is joined to them, and +5 keeps its plus. A repeated map key keeps the
  // last value, so a ends as 3, while a set keeps repeated members in reading order. A set may
  // also end with a single >.
  const std::vector<Case> cases = {
      {"'it''s'", "S(\"it's\")"},
      {"''", "S(\"\")"},
      {"'true'", "S(\"true\")"},
      {"-5", "N(\"-5\")"},
      {"- 5", "N(\"-5\")"},
      {"+5", "N(\"+5\")"},
      {"1.50", "N(\"1.50\")"},
      {"true", "BOOL(true)"},
      {"True", "BOOL(true)"},
      {"FALSE", "BOOL(false)"},
      {"null", "NULL(true)"},
      {"a.b", "S(\"a.b\")"},
      {"a.'b c'", "S(\"a.b c\")"},
      {"?", "?0"},
      {"[1, 'a', [true]]", "L([N(\"1\"), S(\"a\"), L([BOOL(true)])])"},
      {"[,1,,2,]", "L([N(\"1\"), N(\"2\")])"},
      {"[]", "L([])"},
      {"[x.y]", "L([S(\"x.y\")])"},
      {"{'a': 1, b: 2, 'a': 3}", "M({\"a\": N(\"3\"), \"b\": N(\"2\")})"},
      {"{\"k\": [null], 7: {}}", "M({\"7\": M({}), \"k\": L([NULL(true)])})"},
      {"<< 'a', 'b', 'a' >>", "SS([\"a\", \"b\", \"a\"])"},
      {"<<1, 2>", "NS([\"1\", \"2\"])"},
      {"<<1 -2>>", "NS([\"1\", \"-2\"])"},
      {"<<x, 'y'>>", "SS([\"x\", \"y\"])"},
  };
  for (const Case& c : cases) EXPECT_EQ(value_of(c.text), c.expected) << c.text;
}

TEST(PartiqlValue, Failures) {
  // The first member fixes a set's type, and that decides the message: <<1, ?>> is a mixed number
  // set, while <<?, 1>> complains about the placeholder. A double-quoted token is a name, so it is
  // refused as a value. The space matters in an empty set: << >> is recognised as one, <<>> is
  // not.
  const std::vector<Case> cases = {
      {"", "error: Expected value"},
      {"\"a\"", "error: Unexpected value token: \"a\""},
      {">", "error: Unexpected value token: >"},
      {"<", "error: Unexpected value token: <"},
      {"<<>>", "error: Unexpected value token: <"},
      {"-", "error: Unexpected value token: -"},
      {"- x", "error: Unexpected value token: -"},
      {"a.", "error: Expected attribute name after '.'"},
      {"[1, 2", "error: Unexpected end of list"},
      {"[1, ?]", "error: Parameter placeholders inside list literals are not yet supported"},
      {"[[?]]", "error: Parameter placeholders inside list literals are not yet supported"},
      {"{'a': 1", "error: Unexpected end of map literal"},
      {"{'a'", "error: Expected ':'"},
      {"{'a' 1}", "error: Expected ':' but got '1'"},
      {"{'a': ?}", "error: Parameter placeholders inside map literals are not yet supported"},
      {"<<1, 2", "error: Unexpected end of set literal"},
      {"<< >>", "error: Set literals cannot be empty"},
      {"<<1, 'a'>>", "error: Mixed types in number set literal"},
      {"<<'a', 1>>", "error: Mixed types in string set literal"},
      {"<<?, 1>>", "error: Parameter placeholders in set literals are not supported"},
      {"<<1, ?>>", "error: Mixed types in number set literal"},
      {"<<'a', ?>>", "error: Mixed types in string set literal"},
      {"<<true>>", "error: Unsupported element type in set literal: BOOL(true)"},
      {"<<[1, 'a']>>", "error: Unsupported element type in set literal: L([N(\"1\"), S(\"a\")])"},
      {"<<{'k': null}>>", "error: Unsupported element type in set literal: M({\"k\": NULL(true)})"},
  };
  for (const Case& c : cases) EXPECT_EQ(value_of(c.text), c.expected) << c.text;
}

// Number literals go through the service's number rules as they are read.
TEST(PartiqlValue, NumbersAreValidatedWhenRead) {
  // The boundaries are tested from both sides: 38 nines pass and 39 sevens do not. Trailing zeros
  // are not significant, so 1 followed by 125 zeros passes despite its 126 digits, and one more
  // zero overflows. The row with 200 zeros after the point is 1E-201, which is too small.
  const std::string digits39(39, '7');
  const std::vector<Case> cases = {
      {"1.2.3", "error: The parameter cannot be converted to a numeric value: 1.2.3"},
      {"-1.2.3", "error: The parameter cannot be converted to a numeric value: -1.2.3"},
      {"+1.2.3", "error: The parameter cannot be converted to a numeric value: 1.2.3"},
      {digits39, "error: Attempting to store more than 38 significant digits in a Number"},
      {"[" + digits39 + "]", "error: Attempting to store more than 38 significant digits in a Number"},
      {"<<1, " + digits39 + ">>", "error: Attempting to store more than 38 significant digits in a Number"},
      {std::string(38, '9'), "N(\"" + std::string(38, '9') + "\")"},
      {"0." + std::string(200, '0') + "1", "error: Number underflow. Attempting to store a number with "
                                            "magnitude smaller than supported range"},
      {"1" + std::string(125, '0'), "N(\"1" + std::string(125, '0') + "\")"},
      {"1" + std::string(126, '0'), "error: Number overflow. Attempting to store a number with magnitude "
                                     "larger than supported range"},
  };
  // The longest input here has 203 characters, so the failure message shows only its start.
  for (const Case& c : cases) EXPECT_EQ(value_of(c.text), c.expected) << c.text.substr(0, 60);
  // The same checks reached through whole statements, once in an item and once in a condition;
  // here the message comes without the stage prefix of value_of.
  check_fails({
      {"INSERT INTO t VALUE {'pk': 'a', 'n': 1.2.3}",
       "The parameter cannot be converted to a numeric value: 1.2.3"},
      {"SELECT * FROM t WHERE n = " + digits39, "Attempting to store more than 38 significant digits in a Number"},
  });
}

// ---- Item literals -----------------------------------------------------------------------

TEST(PartiqlItemLiteral, Members) {
  // Member names may be bare or in either kind of quotes. A placeholder may stand directly as a
  // member's value. A bare word inside a list becomes a string, so [b] holds S("b"), although the
  // same word as a member's own value is refused. A repeated name keeps the last value: pk ends as
  // b.
  check_parses({
      {"INSERT INTO t VALUE {'pk': ?, 'sk': 'x'}", "INSERT t {pk: ?0, sk: S(\"x\")}"},
      {"INSERT INTO t VALUE {'pk': 'a', 'l': [b]}", "INSERT t {l: L([S(\"b\")]), pk: S(\"a\")}"},
      {"INSERT INTO t VALUE {pk: 'a', \"n\": -1.5, 'b': TRUE, 'z': null}",
       "INSERT t {b: BOOL(true), n: N(\"-1.5\"), pk: S(\"a\"), z: NULL(true)}"},
      {"INSERT INTO t VALUE {'pk': 'a', 'm': {'x': 1, 'y': {'z': [1, <<'s'>>]}}}",
       "INSERT t {m: M({\"x\": N(\"1\"), \"y\": M({\"z\": L([N(\"1\"), SS([\"s\"])])})}), pk: S(\"a\")}"},
      {"INSERT INTO t VALUE {'pk': 'a', 'ns': <<1, +2>>, 'ss': <<'x' 'y'>>}",
       "INSERT t {ns: NS([\"1\", \"+2\"]), pk: S(\"a\"), ss: SS([\"x\", \"y\"])}"},
      {"INSERT INTO t VALUE {'pk': 'a', 'pk': 'b',}", "INSERT t {pk: S(\"b\")}"},
      {"INSERT INTO t VALUE {'pk': 'a', 'm': {'l': [{'k': 'v'}]}}",
       "INSERT t {m: M({\"l\": L([M({\"k\": S(\"v\")})])}), pk: S(\"a\")}"},
  });
}

TEST(PartiqlItemLiteral, Failures) {
  // Some messages differ from those of the same text in a condition, because item members are read
  // by other rules. A set that starts with ? is an unexpected value here, and an unclosed map
  // inside a set ends as an item literal. A placeholder in a nested map and one in a list also
  // have separate texts.
  check_fails({
      {"INSERT INTO t VALUE", "Expected '{'"},
      {"INSERT INTO t VALUE ['pk': 'a']", "Expected '{' but got '['"},
      {"INSERT INTO t VALUE {'pk': 'a'", "Unexpected end of item literal"},
      {"INSERT INTO t VALUE {'pk'", "Expected ':'"},
      {"INSERT INTO t VALUE {'pk' = 'a'}", "Expected ':' but got '='"},
      {"INSERT INTO t VALUE {'pk':", "Expected value"},
      {"INSERT INTO t VALUE {'pk': 'a', 'n': b}", "Unexpected value in item literal: b"},
      {"INSERT INTO t VALUE {'pk': \"a\"}", "Unexpected value in item literal: \"a\""},
      {"INSERT INTO t VALUE {'pk': 'a', 'm': {'x': ?}}",
       "Parameter placeholders inside nested map literals are not yet fully supported"},
      {"INSERT INTO t VALUE {'pk': 'a', 'm': {'x': {'y': ?}}}",
       "Parameter placeholders inside nested map literals are not yet fully supported"},
      {"INSERT INTO t VALUE {'pk': 'a', 'l': [?]}",
       "Parameter placeholders inside list literals are not yet supported"},
      {"INSERT INTO t VALUE {'pk': 'a', 'l': <<?>>}", "Unexpected value in item literal: ?"},
      {"INSERT INTO t VALUE {'pk': 'a', 'l': <<>>}", "Unexpected value in item literal: <"},
      {"INSERT INTO t VALUE {'pk': 'a', 's': << >>}", "Set literals cannot be empty"},
      {"INSERT INTO t VALUE {'pk': 'a', 's': <<1, 'x'>>}", "Mixed types in number set literal"},
      {"INSERT INTO t VALUE {'pk': 'a', 's': <<'x', 1>>}", "Mixed types in string set literal"},
      {"INSERT INTO t VALUE {'pk': 'a', 's': <<false>>}", "Unsupported element type in set literal: BOOL(false)"},
      {"INSERT INTO t VALUE {'pk': 'a', 's': <<1, 2", "Unexpected end of set literal"},
      {"INSERT INTO t VALUE {'pk': 'a', 's': <<{'a' 1}>>}", "Expected ':' but got '1'"},
      {"INSERT INTO t VALUE {'pk': 'a', 's': <<{'a': 1", "Unexpected end of item literal"},
  });
}

// ---- Nesting bound -----------------------------------------------------------------------

std::string nested(const std::string& open, const std::string& inner, const std::string& close, int depth) {
  // nested("[", "1", "]", 2) gives [[1]], and depth 0 gives the inner text alone. An empty close
  // leaves the containers open, which the very deep cases below rely on.
  std::string out;
  for (int i = 0; i < depth; ++i) out += open;
  out += inner;
  for (int i = 0; i < depth; ++i) out += close;
  return out;
}

TEST(PartiqlNesting, LiteralsNestAtMost32Deep) {
  const int limit = Tokenizer::kMaxLiteralDepth;
  // The expected message spells out 32, so a changed limit stops the test here with a clear cause
  // and not in each text comparison.
  ASSERT_EQ(limit, 32);
  const std::string too_deep = "Literal nesting exceeds limit of 32";
  // One kind of container. The opening part of a map includes its key, so repeating it puts each
  // map inside the value of the one before.
  struct Shape {
    std::string open, inner, close;
  };
  const std::vector<Shape> shapes = {{"[", "1", "]"}, {"{'k': ", "1", "}"}};
  for (const Shape& s : shapes) {
    // In a condition value.
    auto ok = parse("SELECT * FROM t WHERE a = " + nested(s.open, s.inner, s.close, limit));
    EXPECT_TRUE(ok.ok()) << s.open << ": " << (ok ? "" : ok.error());
    // 33 levels, one past the limit, where the same shape with 32 has just been accepted.
    auto deep = parse("SELECT * FROM t WHERE a = " + nested(s.open, s.inner, s.close, limit + 1));
    ASSERT_FALSE(deep.ok()) << s.open;
    EXPECT_EQ(deep.error(), too_deep);
    // In an INSERT item, whose own braces count as one level.
    auto item_ok = parse("INSERT INTO t VALUE {'a': " + nested(s.open, s.inner, s.close, limit - 1) + "}");
    EXPECT_TRUE(item_ok.ok()) << s.open << ": " << (item_ok ? "" : item_ok.error());
    // The item's own level plus 32 makes 33 and is refused, while the case before it comes to 1 +
    // 31 = 32 and passes.
    auto item_deep = parse("INSERT INTO t VALUE {'a': " + nested(s.open, s.inner, s.close, limit) + "}");
    ASSERT_FALSE(item_deep.ok()) << s.open;
    EXPECT_EQ(item_deep.error(), too_deep);
  }
  // Sets inside item values, and a hostile depth that would otherwise exhaust the stack.
  auto set_deep = parse("INSERT INTO t VALUE {'a': " + nested("{'k': ", "<<1>>", "}", limit - 1) + "}");
  // A set counts as a level too: the item, 31 maps and the set make 33. With the number 1 in the
  // set's place the same maps were accepted above.
  ASSERT_FALSE(set_deep.ok());
  EXPECT_EQ(set_deep.error(), too_deep);
  // None of the containers is closed, so getting the depth message and not one about an unexpected
  // end shows that depth is checked on the way in. For << it also comes before the complaint that
  // a set cannot hold a set.
  for (const std::string& open : {std::string("["), std::string("{'k':"), std::string("<<")}) {
    auto hostile = parse("SELECT * FROM t WHERE a = " + nested(open, "", "", 50000));
    ASSERT_FALSE(hostile.ok());
    EXPECT_EQ(hostile.error(), too_deep);
    // The item's members are read by parse_item_value and not parse_value, so the bound has to
    // hold on that path as well.
    auto hostile_item = parse("INSERT INTO t VALUE {'a': " + nested(open, "", "", 50000));
    ASSERT_FALSE(hostile_item.ok());
    EXPECT_EQ(hostile_item.error(), too_deep);
  }
}

TEST(PartiqlParse, EqualStatementsCompareEqual) {
  // The two texts differ in keyword case, spacing and the brackets of the IN list, none of which
  // the record keeps.
  auto a = parse("UPDATE t SET a = ?, b = b + 1 WHERE pk = 'k' AND c IN (1)");
  auto b = parse("update t set a=?,b=b+1 where pk='k' and c in [1]");
  ASSERT_TRUE(a.ok() && b.ok());
  // Compares through the defaulted operators of the nested records, so a field added to one of
  // them takes part without a change here.
  EXPECT_EQ(*a, *b);
  const auto& update = std::get<Statement::Update>(a->value);
  ASSERT_TRUE(update.where_clause.has_value());
  // AND keeps both conditions in one group; only OR would open a second. The size is asserted
  // because the next step indexes into the group.
  ASSERT_EQ(update.where_clause->groups.size(), 1u);
  // Takes the first condition of the only group, pk = 'k'. std::get throws if the condition is of
  // another kind, which gtest reports as a failure of this test.
  const auto& eq = std::get<WhereCondition::Comparison>(update.where_clause->groups[0][0].value).condition;
  EXPECT_EQ(eq.path, "pk");
  EXPECT_EQ(eq.op, CompareOp::Eq);
  EXPECT_EQ(eq.value, PartiqlValue::literal(AttributeValue::s("k")));
  // The placeholder in the first assignment is the first in the text and so has number 0.
  EXPECT_EQ(std::get<SetValue::Value>(update.set_clauses[0].value.value).value, PartiqlValue::parameter(0));
}

}  // namespace
}  // namespace tessaloy::partiql::parser
