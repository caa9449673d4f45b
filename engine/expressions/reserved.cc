/*
 * Decides whether a word is reserved, ignoring case, by building its full upper-case form and
 * looking that up in a set made from the keyword table. ASCII letters are upper-cased by
 * arithmetic, and a few other characters through a small table of ASCII expansions. A character
 * outside both ends the check at once, since no keyword could contain its upper-case form. The set
 * is built on the first lookup and then shared by later calls.
 */
#include "engine/expressions/reserved.h"

#include <string>
#include <unordered_set>

#include "engine/expressions/utf8.h"

namespace tessaloy::expressions::reserved {

// Entries must stay in upper case, because the lookup compares them exactly with an upper-cased
// word; a lower-case entry would never match. Spellings such as FLATTERN, INNTER and LOGED are
// compared letter for letter too, so respelling one changes which words are reported as reserved.
// The count must change together with the list: too many entries fail to compile, while too few
// leave empty strings at the end, which would make the empty word reserved.
const std::array<std::string_view, kReservedKeywordCount> RESERVED_KEYWORDS = {
    "ABORT", "ABSOLUTE", "ACTION", "ADD", "AFTER", "AGENT", "AGGREGATE", "ALL", "ALLOCATE",
    "ALTER", "ANALYZE", "AND", "ANY", "ARCHIVE", "ARE", "ARRAY", "AS", "ASC", "ASCII",
    "ASENSITIVE", "ASSERTION", "ASYMMETRIC", "AT", "ATOMIC", "ATTACH", "ATTRIBUTE", "AUTH",
    "AUTHORIZATION", "AUTHORIZE", "AUTO", "AVG", "BACK", "BACKUP", "BASE", "BATCH", "BEFORE",
    "BEGIN", "BETWEEN", "BIGINT", "BINARY", "BIT", "BLOB", "BLOCK", "BOOLEAN", "BOTH",
    "BREADTH", "BUCKET", "BULK", "BY", "BYTE", "CALL", "CALLED", "CALLING", "CAPACITY",
    "CASCADE", "CASCADED", "CASE", "CAST", "CATALOG", "CHAR", "CHARACTER", "CHECK", "CLASS",
    "CLOB", "CLOSE", "CLUSTER", "CLUSTERED", "CLUSTERING", "CLUSTERS", "COALESCE", "COLLATE",
    "COLLATION", "COLLECTION", "COLUMN", "COLUMNS", "COMBINE", "COMMENT", "COMMIT", "COMPACT",
    "COMPILE", "COMPRESS", "CONDITION", "CONFLICT", "CONNECT", "CONNECTION", "CONSISTENCY",
    "CONSISTENT", "CONSTRAINT", "CONSTRAINTS", "CONSTRUCTOR", "CONSUMED", "CONTINUE", "CONVERT",
    "COPY", "CORRESPONDING", "COUNT", "COUNTER", "CREATE", "CROSS", "CUBE", "CURRENT", "CURSOR",
    "CYCLE", "DATA", "DATABASE", "DATE", "DATETIME", "DAY", "DEALLOCATE", "DEC", "DECIMAL",
    "DECLARE", "DEFAULT", "DEFERRABLE", "DEFERRED", "DEFINE", "DEFINED", "DEFINITION", "DELETE",
    "DELIMITED", "DEPTH", "DEREF", "DESC", "DESCRIBE", "DESCRIPTOR", "DETACH", "DETERMINISTIC",
    "DIAGNOSTICS", "DIRECTORIES", "DISABLE", "DISCONNECT", "DISTINCT", "DISTRIBUTE", "DO",
    "DOMAIN", "DOUBLE", "DROP", "DUMP", "DURATION", "DYNAMIC", "EACH", "ELEMENT", "ELSE",
    "ELSEIF", "EMPTY", "ENABLE", "END", "EQUAL", "EQUALS", "ERROR", "ESCAPE", "ESCAPED", "EVAL",
    "EVALUATE", "EXCEEDED", "EXCEPT", "EXCEPTION", "EXCEPTIONS", "EXCLUSIVE", "EXEC", "EXECUTE",
    "EXISTS", "EXIT", "EXPLAIN", "EXPLODE", "EXPORT", "EXPRESSION", "EXTENDED", "EXTERNAL",
    "EXTRACT", "FAIL", "FALSE", "FAMILY", "FETCH", "FIELDS", "FILE", "FILTER", "FILTERING",
    "FINAL", "FINISH", "FIRST", "FIXED", "FLATTERN", "FLOAT", "FOR", "FORCE", "FOREIGN",
    "FORMAT", "FORWARD", "FOUND", "FREE", "FROM", "FULL", "FUNCTION", "FUNCTIONS", "GENERAL",
    "GENERATE", "GET", "GLOB", "GLOBAL", "GO", "GOTO", "GRANT", "GREATER", "GROUP", "GROUPING",
    "HANDLER", "HASH", "HAVE", "HAVING", "HEAP", "HIDDEN", "HOLD", "HOUR", "IDENTIFIED",
    "IDENTITY", "IF", "IGNORE", "IMMEDIATE", "IMPORT", "IN", "INCLUDING", "INCLUSIVE",
    "INCREMENT", "INCREMENTAL", "INDEX", "INDEXED", "INDEXES", "INDICATOR", "INFINITE",
    "INITIALLY", "INLINE", "INNER", "INNTER", "INOUT", "INPUT", "INSENSITIVE", "INSERT",
    "INSTEAD", "INT", "INTEGER", "INTERSECT", "INTERVAL", "INTO", "INVALIDATE", "IS",
    "ISOLATION", "ITEM", "ITEMS", "ITERATE", "JOIN", "KEY", "KEYS", "LAG", "LANGUAGE", "LARGE",
    "LAST", "LATERAL", "LEAD", "LEADING", "LEAVE", "LEFT", "LENGTH", "LESS", "LEVEL", "LIKE",
    "LIMIT", "LIMITED", "LINES", "LIST", "LOAD", "LOCAL", "LOCALTIME", "LOCALTIMESTAMP",
    "LOCATION", "LOCATOR", "LOCK", "LOCKS", "LOG", "LOGED", "LONG", "LOOP", "LOWER", "MAP",
    "MATCH", "MATERIALIZED", "MAX", "MAXLEN", "MEMBER", "MERGE", "METHOD", "METRICS", "MIN",
    "MINUS", "MINUTE", "MISSING", "MOD", "MODE", "MODIFIES", "MODIFY", "MODULE", "MONTH",
    "MULTI", "MULTISET", "NAME", "NAMES", "NATIONAL", "NATURAL", "NCHAR", "NCLOB", "NEW",
    "NEXT", "NO", "NONE", "NOT", "NULL", "NULLIF", "NUMBER", "NUMERIC", "OBJECT", "OF",
    "OFFLINE", "OFFSET", "OLD", "ON", "ONLINE", "ONLY", "OPAQUE", "OPEN", "OPERATOR", "OPTION",
    "OR", "ORDER", "ORDINALITY", "OTHER", "OTHERS", "OUT", "OUTER", "OUTPUT", "OVER",
    "OVERLAPS", "OVERRIDE", "OWNER", "PAD", "PARALLEL", "PARAMETER", "PARAMETERS", "PARTIAL",
    "PARTITION", "PARTITIONED", "PARTITIONS", "PATH", "PERCENT", "PERCENTILE", "PERMISSION",
    "PERMISSIONS", "PIPE", "PIPELINED", "PLAN", "POOL", "POSITION", "PRECISION", "PREPARE",
    "PRESERVE", "PRIMARY", "PRIOR", "PRIVATE", "PRIVILEGES", "PROCEDURE", "PROCESSED",
    "PROJECT", "PROJECTION", "PROPERTY", "PROVISIONING", "PUBLIC", "PUT", "QUERY", "QUIT",
    "QUORUM", "RAISE", "RANDOM", "RANGE", "RANK", "RAW", "READ", "READS", "REAL", "REBUILD",
    "RECORD", "RECURSIVE", "REDUCE", "REF", "REFERENCE", "REFERENCES", "REFERENCING", "REGEXP",
    "REGION", "REINDEX", "RELATIVE", "RELEASE", "REMAINDER", "RENAME", "REPEAT", "REPLACE",
    "REQUEST", "RESET", "RESIGNAL", "RESOURCE", "RESPONSE", "RESTORE", "RESTRICT", "RESULT",
    "RETURN", "RETURNING", "RETURNS", "REVERSE", "REVOKE", "RIGHT", "ROLE", "ROLES", "ROLLBACK",
    "ROLLUP", "ROUTINE", "ROW", "ROWS", "RULE", "RULES", "SAMPLE", "SATISFIES", "SAVE",
    "SAVEPOINT", "SCAN", "SCHEMA", "SCOPE", "SCROLL", "SEARCH", "SECOND", "SECTION", "SEGMENT",
    "SEGMENTS", "SELECT", "SELF", "SEMI", "SENSITIVE", "SEPARATE", "SEQUENCE", "SERIALIZABLE",
    "SESSION", "SET", "SETS", "SHARD", "SHARE", "SHARED", "SHORT", "SHOW", "SIGNAL", "SIMILAR",
    "SIZE", "SKEWED", "SMALLINT", "SNAPSHOT", "SOME", "SOURCE", "SPACE", "SPACES", "SPARSE",
    "SPECIFIC", "SPECIFICTYPE", "SPLIT", "SQL", "SQLCODE", "SQLERROR", "SQLEXCEPTION",
    "SQLSTATE", "SQLWARNING", "START", "STATE", "STATIC", "STATUS", "STORAGE", "STORE",
    "STORED", "STREAM", "STRING", "STRUCT", "STYLE", "SUB", "SUBMULTISET", "SUBPARTITION",
    "SUBSTRING", "SUBTYPE", "SUM", "SUPER", "SYMMETRIC", "SYNONYM", "SYSTEM", "TABLE",
    "TABLESAMPLE", "TEMP", "TEMPORARY", "TERMINATED", "TEXT", "THAN", "THEN", "THROUGHPUT",
    "TIME", "TIMESTAMP", "TIMEZONE", "TINYINT", "TO", "TOKEN", "TOTAL", "TOUCH", "TRAILING",
    "TRANSACTION", "TRANSFORM", "TRANSLATE", "TRANSLATION", "TREAT", "TRIGGER", "TRIM", "TRUE",
    "TRUNCATE", "TTL", "TUPLE", "TYPE", "UNDER", "UNDO", "UNION", "UNIQUE", "UNIT", "UNKNOWN",
    "UNLOGGED", "UNNEST", "UNPROCESSED", "UNSIGNED", "UNTIL", "UPDATE", "UPPER", "URL", "USAGE",
    "USE", "USER", "USERS", "USING", "UUID", "VACUUM", "VALUE", "VALUED", "VALUES", "VARCHAR",
    "VARIABLE", "VARIANCE", "VARINT", "VARYING", "VIEW", "VIEWS", "VIRTUAL", "VOID", "WAIT",
    "WHEN", "WHENEVER", "WHERE", "WHILE", "WINDOW", "WITH", "WITHIN", "WITHOUT", "WORK",
    "WRAPPED", "WRITE", "YEAR", "ZONE",
};

namespace {

// Every reserved word is plain ASCII A-Z, so only characters whose full upper-case mapping
// is made of ASCII letters alone can take part in a match. Apart from a-z these are the ten
// below (Unicode 14 case data, SpecialCasing included; found by upper-casing every code
// point). Any other non-ASCII character upper-cases to something non-ASCII, which no
// reserved word contains. This keeps the full mapping exact without a Unicode library.
struct AsciiUpperMapping {
  char32_t code_point;
  // May be longer than one letter, so a single input character can supply two or three letters of
  // a keyword.
  std::string_view upper;
};

// The table must list every such character, since one left out makes is_reserved_keyword answer
// false for words containing it. Entries expand to upper case directly, as their text isn't
// upper-cased again.
constexpr std::array<AsciiUpperMapping, 10> kNonAsciiToAsciiUpper = {{
    {U'\u00DF', "SS"},   // sharp s
    {U'\u0131', "I"},    // dotless i
    {U'\u017F', "S"},    // long s
    {U'\uFB00', "FF"},   // ligature ff
    {U'\uFB01', "FI"},   // ligature fi
    {U'\uFB02', "FL"},   // ligature fl
    {U'\uFB03', "FFI"},  // ligature ffi
    {U'\uFB04', "FFL"},  // ligature ffl
    {U'\uFB05', "ST"},   // ligature long s t
    {U'\uFB06', "ST"},   // ligature st
}};

// A function-local static is initialized once, even when several threads make the first call
// together. The set stores views and copies no text; they stay valid because they point at string
// literals, which live as long as the program.
const std::unordered_set<std::string_view>& reserved_set() {
  static const std::unordered_set<std::string_view> set(RESERVED_KEYWORDS.begin(),
                                                        RESERVED_KEYWORDS.end());
  return set;
}

}  // namespace

// Works on the whole word, not on parts of it: "items" is reserved through its own entry, not
// because it contains ITEM. For example, "cla" followed by U+00DF becomes CLASS and is reserved,
// and "li" followed by U+FB06 becomes LIST. An empty word skips the loop and is looked up as empty
// text.
bool is_reserved_keyword(std::string_view word) {
  std::string upper;
  // The input size is enough for the result: U+00DF takes two bytes in UTF-8 and gives two
  // letters, a ligature takes three bytes and gives two or three, and ASCII stays at one.
  upper.reserve(word.size());
  for (std::size_t i = 0; i < word.size();) {
    char32_t cp = 0;
    const std::size_t len = utf8::decode(word, i, cp);
    // A length of zero means nothing could be decoded at this position. Returning here also keeps
    // the loop from standing still, as `i` would not advance.
    if (len == 0) return false;
    i += len;
    if (cp < 0x80) {
      char c = static_cast<char>(cp);
      // Plain arithmetic keeps the result independent of the process locale, which std::toupper
      // would consult. Digits, underscores and other ASCII characters pass through unchanged, and
      // since keywords consist of letters alone, a word containing one simply fails the final
      // lookup.
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      upper.push_back(c);
      continue;
    }
    bool mapped = false;
    // A linear scan over ten entries, reached only for characters outside ASCII, so ordinary
    // attribute names never pay for it.
    for (const auto& m : kNonAsciiToAsciiUpper) {
      if (m.code_point == cp) {
        upper.append(m.upper);
        mapped = true;
        break;
      }
    }
    // Stopping here gives the same answer as finishing the word would, because the complete
    // upper-case form would hold a non-ASCII character and couldn't equal a keyword.
    if (!mapped) return false;
  }
  // The string converts to a view for the lookup, so no second copy of the text is made.
  return reserved_set().contains(upper);
}

}  // namespace tessaloy::expressions::reserved
