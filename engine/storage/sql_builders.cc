/*
 * Turns table names, keys and page requests into SQLite statement text; no statement is run here.
 * Functions that return BuiltSql carry their values in placeholder order, while those that return
 * a plain string leave the binding to the caller, who must follow the numbered placeholders. Names
 * cannot be bound and so pass through quoted(); a sort-key condition is inserted as SQL and must
 * hold placeholders for its values. Both kinds of secondary index share the helpers that take an
 * IndexColumns. Their public functions come in two forms, one given a finished index table name
 * and a kind, the other composing the usual name from table and index.
 */
#include "engine/storage/sql_builders.h"

#include "common/ids/uuid.h"

#include <cstdio>

namespace tessaloy::storage::sql_builders {

namespace {

// Placeholders are numbered so that one bound value can be used in several places of a statement,
// as ?1 and ?2 are in put_item_with_hash.
std::string placeholder(int n) { return "?" + std::to_string(n); }

// Copies the view, so a BuiltSql owns its values and may outlive the arguments it was built from.
SqlParam text(std::string_view s) { return std::string(s); }

// An absent value is bound as SQL NULL, which keeps it distinct from an empty text.
SqlParam optional_text(const std::optional<std::string>& s) {
  if (s) return *s;
  return SqlNull{};
}

// Column names of the two secondary-index variants; the statements are otherwise alike.
struct IndexColumns {
  const char* pk;       // index partition key column
  const char* sk;       // index sort key column
  const char* base_pk;  // base item's partition key column
  const char* base_sk;  // base item's sort key column
};
// The global layout has no columns named pk and sk. Sort-key conditions are written for sk, so
// index_query has to rewrite them for this layout.
constexpr IndexColumns kGsi{"gsi_pk", "gsi_sk", "table_pk", "table_sk"};
constexpr IndexColumns kLsi{"pk", "sk", "base_pk", "base_sk"};

// Calls in this file that pass a std::string say sql_builders::quoted: unqualified,
// argument-dependent lookup also finds std::quoted (in sight wherever <filesystem> or
// <iomanip> is), which takes the std::string without a conversion and wins.
std::string index_table_statement(std::string_view name, const IndexColumns& c) {
  // The result holds two statements divided by a semicolon, so it must be run by something that
  // executes them all; preparing it once would compile only the table. The primary key covers
  // index key and base key together, because many items may share one index key. The second index
  // is for index_delete, which knows only the base key and would otherwise have to search the
  // whole table.
  std::string q = sql_builders::quoted(name);
  return "CREATE TABLE " + q + " (" + c.pk + " TEXT NOT NULL, " + c.sk +
         " TEXT NOT NULL DEFAULT '', " + c.base_pk + " TEXT NOT NULL, " + c.base_sk +
         " TEXT NOT NULL DEFAULT '', item_json TEXT NOT NULL, PRIMARY KEY (" + c.pk + ", " +
         c.sk + ", " + c.base_pk + ", " + c.base_sk + "));CREATE INDEX IF NOT EXISTS " +
         sql_builders::quoted(base_key_index_name(name)) + " ON " + q + " (" + c.base_pk +
         ", " + c.base_sk + ")";
}

std::string index_insert(std::string_view name, const IndexColumns& c) {
  // REPLACE takes effect only when all four key columns match. An item whose index key has changed
  // gets a second row beside the old one, so the old row has to be removed by its base key first.
  return "INSERT OR REPLACE INTO " + sql_builders::quoted(name) + " (" + c.pk + ", " + c.sk +
         ", " + c.base_pk + ", " + c.base_sk + ", item_json) VALUES (?1, ?2, ?3, ?4, ?5)";
}

std::string index_delete(std::string_view name, const IndexColumns& c) {
  // Finds the row by the base item's key, so the caller need not know which index key the item
  // had.
  return "DELETE FROM " + sql_builders::quoted(name) + " WHERE " + c.base_pk + " = ?1 AND " +
         c.base_sk + " = ?2";
}

// Builds one page over a whole index, in primary key order. The start position is exclusive and is
// compared as a tuple in that same order, which is what lets a page continue exactly where the
// last one ended.
BuiltSql index_scan(std::string_view name, const IndexColumns& c,
                    const storage::ScanParams& p) {
  BuiltSql out;
  out.sql = std::string("SELECT ") + c.pk + ", " + c.sk + ", item_json FROM " +
            sql_builders::quoted(name);
  std::vector<std::string> conditions;
  // k is the next free placeholder. After a full start position of four values, the segment
  // condition uses ?5 and ?6; without a start it uses ?1 and ?2.
  int k = 1;
  if (p.start_pk && p.start_sk) {
    if (p.start_base_pk && p.start_base_sk) {
      conditions.push_back(std::string("(") + c.pk + ", " + c.sk + ", " + c.base_pk + ", " +
                           c.base_sk + ") > (?1, ?2, ?3, ?4)");
      out.params = {*p.start_pk, *p.start_sk, *p.start_base_pk, *p.start_base_sk};
      k = 5;
    } else {
      // With only the index key given, the page resumes after all rows that share that key, since
      // the base key that tells them apart is unknown.
      conditions.push_back(std::string("(") + c.pk + ", " + c.sk + ") > (?1, ?2)");
      out.params = {*p.start_pk, *p.start_sk};
      k = 3;
    }
  }
  if (p.segment && p.total_segments) {
    // Segments are chosen by the base partition key, so index rows of items from one base
    // partition fall in the same segment. fnv1a_hash is not built into SQLite and must be
    // registered on the connection. The total is bound before the segment: with 4 segments,
    // segment 1 takes the rows whose hash leaves remainder 1.
    conditions.push_back(std::string("(fnv1a_hash(") + c.base_pk + ") % " + placeholder(k) +
                         ") = " + placeholder(k + 1));
    out.params.push_back(static_cast<std::int64_t>(*p.total_segments));
    out.params.push_back(static_cast<std::int64_t>(*p.segment));
  }
  if (!conditions.empty()) {
    out.sql += " WHERE ";
    for (std::size_t i = 0; i < conditions.size(); ++i) {
      if (i) out.sql += " AND ";
      out.sql += conditions[i];
    }
  }
  out.sql += std::string(" ORDER BY ") + c.pk + " ASC, " + c.sk + " ASC, " + c.base_pk +
             " ASC, " + c.base_sk + " ASC";
  if (p.limit) out.sql += " LIMIT " + std::to_string(*p.limit);
  return out;
}

// Rewrites the sort-key fragment from the column `sk` to `gsi_sk`.
std::string rewrite_sk_column(std::string fragment) {
  // Builds the result in a separate string and continues behind each match, so inserted text is
  // not searched again within a pass.
  auto replace_all = [](std::string& s, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t pos = 0;
    while (true) {
      std::size_t hit = s.find(from, pos);
      if (hit == std::string::npos) break;
      out.append(s, pos, hit - pos);
      out.append(to);
      pos = hit + from.size();
    }
    out.append(s, pos, std::string::npos);
    s = std::move(out);
  };
  // Just these two spellings are recognised: sk with a space on both sides, or a space before and
  // > directly after. A condition for a global index must use one of them, or it names a column
  // the table does not have.
  replace_all(fragment, " sk ", " gsi_sk ");
  replace_all(fragment, " sk>", " gsi_sk>");
  return fragment;
}

// Builds one page over a single index partition. The partition key is ?1, the values of the
// sort-key condition follow from ?2, and the start position comes last.
BuiltSql index_query(std::string_view name, const IndexColumns& c, bool rewrite,
                     std::string_view pk, const storage::QueryParams& p) {
  BuiltSql out;
  out.sql = std::string("SELECT ") + c.pk + ", " + c.sk + ", item_json FROM " +
            sql_builders::quoted(name) + " WHERE " + c.pk + " = ?1";
  out.params.push_back(text(pk));
  // n is the next free placeholder. With two condition values at ?2 and ?3, the start position
  // takes ?4, ?5 and ?6.
  int n = 2;
  if (p.sk_condition) {
    out.sql += " ";
    out.sql += rewrite ? rewrite_sk_column(*p.sk_condition) : *p.sk_condition;
    // The values are bound only together with the condition that refers to them; otherwise the
    // numbers of the start position would no longer fit.
    for (const auto& v : p.sk_values) out.params.push_back(v);
    n += static_cast<int>(p.sk_values.size());
  }
  if (p.start_sk) {
    // Sort keys may repeat within an index partition, so the base key is needed to stop between
    // two rows with the same sort key. The comparison turns round for a backward query, in step
    // with the ORDER BY.
    if (p.start_base_pk && p.start_base_sk) {
      out.sql += std::string(" AND (") + c.sk + ", " + c.base_pk + ", " + c.base_sk + ") " +
                 (p.forward ? ">" : "<") + " (" + placeholder(n) + ", " + placeholder(n + 1) +
                 ", " + placeholder(n + 2) + ")";
      out.params.push_back(*p.start_sk);
      out.params.push_back(*p.start_base_pk);
      out.params.push_back(*p.start_base_sk);
    } else {
      out.sql += std::string(" AND ") + c.sk + (p.forward ? " > " : " < ") + placeholder(n);
      out.params.push_back(*p.start_sk);
    }
  }
  // All three columns run in the same direction; a mixed order would not agree with the tuple
  // comparison of the start position.
  const char* dir = p.forward ? " ASC" : " DESC";
  out.sql += std::string(" ORDER BY ") + c.sk + dir + ", " + c.base_pk + dir + ", " +
             c.base_sk + dir;
  if (p.limit) out.sql += " LIMIT " + std::to_string(*p.limit);
  return out;
}

}  // namespace

// Doubles each double quote, which is how SQL writes one inside a quoted identifier: a"b becomes
// a""b. The surrounding quotes are added by quoted().
std::string escape_table_name(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  for (char ch : name) {
    out.push_back(ch);
    if (ch == '"') out.push_back('"');
  }
  return out;
}

std::string quoted(std::string_view name) { return "\"" + escape_table_name(name) + "\""; }

// Table T with index G gives T::gsi::G. SQLite ignores case in names, so two indexes that differ
// only in case cannot both follow this rule; the exceptions are listed in
// TableMetadata::index_tables and are reached through the functions that take a finished index
// table name.
std::string gsi_table_name(std::string_view table, std::string_view index) {
  return std::string(table) + "::gsi::" + std::string(index);
}
std::string lsi_table_name(std::string_view table, std::string_view index) {
  return std::string(table) + "::lsi::" + std::string(index);
}
// Derived from the full index table name because SQLite keeps tables and indexes in one namespace:
// T::gsi::G has the index T::gsi::G::base_key.
std::string base_key_index_name(std::string_view index_table) {
  return std::string(index_table) + "::base_key";
}

// Makes a random version 4 UUID in text form. Generation can fail, and the generator's error is
// passed on.
common::Result<std::string, std::string> new_table_id() {
  auto id = common::ids::new_v4();
  if (!id) return common::Err{std::move(id).error()};
  return id.value().to_string();
}

// A new id is made for each row and m.table_id is ignored. The stream, TTL, status, data_table and
// index_tables fields are not written by this statement either, so those columns start with their
// schema defaults whatever the record holds.
common::Result<BuiltSql, std::string> insert_table_metadata(const storage::TableMetadata& m) {
  auto table_id = QV_TRY(new_table_id());
  BuiltSql out;
  out.sql =
      "INSERT INTO _tables (table_name, key_schema, attribute_definitions, gsi_definitions, "
      "lsi_definitions, provisioned_throughput, created_at, sse_specification, table_class, "
      "deletion_protection_enabled, billing_mode, on_demand_throughput, table_id) VALUES (?1, "
      "?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)";
  // The order must match the column list above, value for value: the throughput is ?6 and comes
  // before created_at, unlike the order of the struct's fields.
  out.params = {text(m.table_name),
                text(m.key_schema),
                text(m.attribute_definitions),
                optional_text(m.gsi_definitions),
                optional_text(m.lsi_definitions),
                optional_text(m.provisioned_throughput),
                m.created_at,
                optional_text(m.sse_specification),
                optional_text(m.table_class),
                std::int64_t{m.deletion_protection_enabled ? 1 : 0},
                optional_text(m.billing_mode),
                optional_text(m.on_demand_throughput),
                std::move(table_id)};
  return out;
}

BuiltSql delete_table_metadata(std::string_view table) {
  return {"DELETE FROM _tables WHERE table_name = ?1", {text(table)}};
}

// Two statements in one string, table and then segment index, so both must be executed. There is
// no IF NOT EXISTS on the table: creating one that is already there fails instead of silently
// reusing its rows.
std::string create_data_table(std::string_view table) {
  return "CREATE TABLE " + quoted(table) +
         " (pk TEXT NOT NULL, sk TEXT NOT NULL DEFAULT '', item_json TEXT NOT NULL, item_size "
         "INTEGER NOT NULL, cached_at REAL, hash_prefix TEXT NOT NULL DEFAULT '', PRIMARY KEY "
         "(pk, sk));" +
         create_segment_index(table);
}

std::string segment_index_name(std::string_view table) {
  // '#' cannot occur in a table name, so this index name never meets another object's.
  return std::string(table) + "#segment";
}

std::string create_segment_index(std::string_view table) {
  // The columns stand in the order a segmented scan_items sorts by, so SQLite can read a segment
  // from this index without sorting. IF NOT EXISTS lets it run on a table that already has the
  // index.
  return "CREATE INDEX IF NOT EXISTS " + sql_builders::quoted(segment_index_name(table)) +
         " ON " + quoted(table) + " (hash_prefix, pk, sk)";
}

std::string drop_data_table(std::string_view table) {
  // Dropping a table in SQLite drops its indexes too, so the segment index needs no statement of
  // its own. A missing table is not an error.
  return "DROP TABLE IF EXISTS " + quoted(table);
}

BuiltSql table_exists(std::string_view table) {
  // COUNT yields one row in either case, so the caller reads a number and need not handle an empty
  // result.
  return {"SELECT COUNT(*) FROM _tables WHERE table_name = ?1", {text(table)}};
}

std::string get_item(std::string_view table) {
  return "SELECT item_json FROM " + quoted(table) + " WHERE pk = ?1 AND sk = ?2";
}

// REPLACE deletes the old row and inserts a new one, which would lose cached_at. The subquery
// carries the old value over, and gives NULL when there was no row. Unlike in put_base_items, ?5
// is the hash prefix here.
std::string put_item_with_hash(std::string_view table) {
  std::string q = quoted(table);
  return "INSERT OR REPLACE INTO " + q +
         " (pk, sk, item_json, item_size, cached_at, hash_prefix) VALUES (?1, ?2, ?3, ?4, "
         "(SELECT cached_at FROM " +
         q + " WHERE pk = ?1 AND sk = ?2), ?5)";
}

// Takes the same five bindings as put_item_with_hash but changes neither the primary key nor a
// column of the segment index, and leaves cached_at alone. It matches nothing when the row is
// absent or has another hash prefix, so the caller must look at the number of changed rows.
std::string rewrite_item_in_place(std::string_view table) {
  return "UPDATE " + quoted(table) + " SET item_json = ?3, item_size = ?4 WHERE pk = ?1 AND sk = ?2 AND hash_prefix = ?5";
}

// Here cached_at comes from the caller as ?5 and replaces what was stored; binding NULL clears it.
std::string put_base_items(std::string_view table) {
  return "INSERT OR REPLACE INTO " + quoted(table) +
         " (pk, sk, item_json, item_size, cached_at, hash_prefix) VALUES (?1, ?2, ?3, ?4, ?5, "
         "?6)";
}

// Takes the same bindings as put_base_items but keeps an existing row. A change count of 0 tells
// the caller that the key was taken.
std::string insert_new_base_item(std::string_view table) {
  return "INSERT INTO " + quoted(table) +
         " (pk, sk, item_json, item_size, cached_at, hash_prefix) VALUES (?1, ?2, ?3, ?4, ?5, "
         "?6) ON CONFLICT (pk, sk) DO NOTHING";
}

std::string get_item_size(std::string_view table) {
  return "SELECT item_size FROM " + quoted(table) + " WHERE pk = ?1 AND sk = ?2";
}

BuiltSql delete_item(std::string_view table, std::string_view pk, std::string_view sk) {
  return {"DELETE FROM " + quoted(table) + " WHERE pk = ?1 AND sk = ?2", {text(pk), text(sk)}};
}

// SUM over no rows is NULL, so COALESCE makes an empty partition report 0.
BuiltSql get_partition_size(std::string_view table, std::string_view pk) {
  return {"SELECT COALESCE(SUM(item_size), 0) FROM " + quoted(table) + " WHERE pk = ?1",
          {text(pk)}};
}

std::string count_items(std::string_view table) {
  return "SELECT COUNT(*) FROM " + quoted(table);
}

// Splits the 4096 three-digit hex prefixes into inclusive ranges that meet without gap or overlap.
// With 3 segments these are 000 to 555, 556 to aaa and aab to fff. total must not be 0, and
// segment must be below total.
SegmentRange segment_range(std::uint32_t segment, std::uint32_t total) {
  // ceil(a / b) in unsigned 32-bit arithmetic, as the range rule is defined.
  auto ceil_div = [](std::uint32_t a, std::uint32_t b) -> std::uint32_t {
    return a / b + (a % b != 0 ? 1u : 0u);
  };
  // The upper bound is the next segment's lower bound minus one. With 8192 segments, segment 1
  // gets lower 1 and upper 0, an empty range, which is right because there are more segments than
  // prefixes.
  std::uint32_t lower = ceil_div(segment * 4096u, total);
  std::uint32_t upper = ceil_div((segment + 1u) * 4096u, total) - 1u;
  if (lower > 0xfffu) {
    // With more than 4096 segments the last ranges lie beyond fff and are empty. Written
    // as four digits ("1000") the bound would compare as text below every prefix from 2..
    // on and the segment would repeat rows of another; fff..ffe matches nothing.
    lower = 0xfffu;
    upper = 0xffeu;
  }
  char lo[16], hi[16];
  std::snprintf(lo, sizeof lo, "%03x", lower);
  std::snprintf(hi, sizeof hi, "%03x", upper);
  return {lo, hi};
}

// Builds one page over a data table. A plain scan runs in (pk, sk) order and a segmented one in
// (hash_prefix, pk, sk) order; the start position has to be a tuple of the same columns, or pages
// would skip or repeat rows.
BuiltSql scan_items(std::string_view table, const storage::ScanParams& p) {
  BuiltSql out;
  std::string q = quoted(table);
  out.sql = "SELECT pk, sk, item_json FROM " + q;
  // Both numbers are needed; with only one of them the scan covers the whole table.
  const bool segmented = p.segment && p.total_segments;
  std::vector<std::string> conditions;
  int k = 1;
  if (p.start_pk && p.start_sk) {
    if (segmented && p.start_hash_prefix) {
      conditions.push_back("(hash_prefix, pk, sk) > (?1, ?2, ?3)");
      out.params = {*p.start_hash_prefix, *p.start_pk, *p.start_sk};
      k = 4;
    } else if (segmented) {
      // Without a given prefix the subquery takes it from the start row itself, so this form
      // depends on that row still being stored. ?1 and ?2 serve both the lookup and the
      // comparison.
      conditions.push_back("(hash_prefix, pk, sk) > ((SELECT hash_prefix FROM " + q +
                           " WHERE pk = ?1 AND sk = ?2 LIMIT 1), ?1, ?2)");
      out.params = {*p.start_pk, *p.start_sk};
      k = 3;
    } else {
      conditions.push_back("(pk, sk) > (?1, ?2)");
      out.params = {*p.start_pk, *p.start_sk};
      k = 3;
    }
  }
  if (segmented) {
    SegmentRange r = segment_range(*p.segment, *p.total_segments);
    // The segment's range of three-digit prefixes as a range on the whole prefix, so the
    // segment index serves it: prefix[0..3] <= upper  <=>  prefix < successor(upper).
    std::string upper_bound = r.upper;
    // Adding one to the last character is enough even at the edge of the digits: aa9 becomes aa:,
    // which sorts before aaa, and fff becomes ffg, which sorts after every prefix that begins with
    // fff.
    upper_bound.back() = static_cast<char>(upper_bound.back() + 1);
    conditions.push_back("hash_prefix >= " + placeholder(k) + " AND hash_prefix < " + placeholder(k + 1));
    out.params.push_back(r.lower);
    out.params.push_back(upper_bound);
  }
  if (!conditions.empty()) {
    out.sql += " WHERE ";
    for (std::size_t i = 0; i < conditions.size(); ++i) {
      if (i) out.sql += " AND ";
      out.sql += conditions[i];
    }
  }
  out.sql += segmented ? " ORDER BY hash_prefix ASC, pk ASC, sk ASC" : " ORDER BY pk ASC, sk ASC";
  if (p.limit) out.sql += " LIMIT " + std::to_string(*p.limit);
  return out;
}

// Unlike in index_query, the start position needs only the sort key, because (pk, sk) is unique in
// a data table and no two rows of a partition share one.
BuiltSql query_items(std::string_view table, std::string_view pk,
                     const storage::QueryParams& p) {
  BuiltSql out;
  out.sql = "SELECT pk, sk, item_json FROM " + quoted(table) + " WHERE pk = ?1";
  out.params.push_back(text(pk));
  int n = 2;
  if (p.sk_condition) {
    out.sql += " " + *p.sk_condition;
    for (const auto& v : p.sk_values) out.params.push_back(v);
    // Moves past the condition's values: with one value at ?2, the start key is ?3.
    n += static_cast<int>(p.sk_values.size());
  }
  if (p.start_sk) {
    out.sql += (p.forward ? " AND sk > " : " AND sk < ") + placeholder(n);
    out.params.push_back(*p.start_sk);
  }
  out.sql += p.forward ? " ORDER BY sk ASC" : " ORDER BY sk DESC";
  if (p.limit) out.sql += " LIMIT " + std::to_string(*p.limit);
  return out;
}

// Gives the smallest byte string above all strings with this prefix: ab gives ac, and a followed
// by byte ff gives b, since a trailing ff cannot be raised and is dropped. Nothing remains for an
// empty prefix or one made only of ff bytes, so there is no upper bound.
std::optional<std::string> prefix_successor(std::string_view prefix) {
  std::string s(prefix);
  while (!s.empty() && static_cast<unsigned char>(s.back()) == 0xff) s.pop_back();
  if (s.empty()) return std::nullopt;
  s.back() = static_cast<char>(static_cast<unsigned char>(s.back()) + 1);
  return s;
}

// Expresses begins-with as a range, which the key order can serve directly. Prefix S:ab from
// placeholder 2 gives sk >= ?2 AND sk < ?3 with the values S:ab and S:ac. There may be just one
// value, so callers must count the values before numbering further placeholders. The spaces around
// sk are what rewrite_sk_column looks for.
SkFragment sort_key_begins_with(std::string_view prefix_key_string, int first_placeholder) {
  SkFragment out;
  out.sql = "AND sk >= " + placeholder(first_placeholder);
  out.values.emplace_back(prefix_key_string);
  if (auto upper = prefix_successor(prefix_key_string)) {
    out.sql += " AND sk < " + placeholder(first_placeholder + 1);
    out.values.push_back(std::move(*upper));
  }
  return out;
}

static const IndexColumns& columns(IndexKind kind) { return kind == IndexKind::Gsi ? kGsi : kLsi; }

std::string create_index_table(std::string_view index_table, IndexKind kind) {
  return index_table_statement(index_table, columns(kind));
}
std::string drop_index_table(std::string_view index_table) {
  return "DROP TABLE IF EXISTS " + quoted(index_table);
}
std::string index_insert_sql(std::string_view index_table, IndexKind kind) {
  return index_insert(index_table, columns(kind));
}
std::string index_delete_sql(std::string_view index_table, IndexKind kind) {
  return index_delete(index_table, columns(kind));
}
BuiltSql scan_index_items(std::string_view index_table, IndexKind kind, const storage::ScanParams& params) {
  return index_scan(index_table, columns(kind), params);
}
BuiltSql query_index_items(std::string_view index_table, IndexKind kind, std::string_view pk,
                           const storage::QueryParams& params) {
  // Only the global layout needs the condition rewritten; in a local index the sort key column is
  // already called sk.
  return index_query(index_table, columns(kind), kind == IndexKind::Gsi, pk, params);
}
// Index tables have no item_size column, so the size is summed from the stored JSON text. The
// condition names the column pk, which exists only in the local index layout, so the table must be
// one of those.
BuiltSql index_partition_size(std::string_view index_table, std::string_view pk) {
  return {"SELECT COALESCE(SUM(length(item_json)), 0) FROM " + quoted(index_table) + " WHERE pk = ?1", {text(pk)}};
}

// From here on the functions take table and index and compose the usual name. For an index listed
// in TableMetadata::index_tables that would be the wrong table; those go through the functions
// above with their stored name.
std::string create_gsi_table(std::string_view table, std::string_view index) {
  return index_table_statement(gsi_table_name(table, index), kGsi);
}
std::string create_lsi_table(std::string_view table, std::string_view index) {
  return index_table_statement(lsi_table_name(table, index), kLsi);
}
// The base-key index disappears together with the table.
std::string drop_gsi_table(std::string_view table, std::string_view index) {
  return "DROP TABLE IF EXISTS " + sql_builders::quoted(gsi_table_name(table, index));
}
std::string drop_lsi_table(std::string_view table, std::string_view index) {
  return "DROP TABLE IF EXISTS " + sql_builders::quoted(lsi_table_name(table, index));
}
std::string gsi_insert_sql(std::string_view table, std::string_view index) {
  return index_insert(gsi_table_name(table, index), kGsi);
}
std::string lsi_insert_sql(std::string_view table, std::string_view index) {
  return index_insert(lsi_table_name(table, index), kLsi);
}
// Binds the base item's partition and sort key as ?1 and ?2, not the index key.
std::string delete_gsi_item(std::string_view table, std::string_view index) {
  return index_delete(gsi_table_name(table, index), kGsi);
}
std::string delete_lsi_item(std::string_view table, std::string_view index) {
  return index_delete(lsi_table_name(table, index), kLsi);
}
BuiltSql scan_gsi_items(std::string_view table, std::string_view index,
                        const storage::ScanParams& params) {
  return index_scan(gsi_table_name(table, index), kGsi, params);
}
BuiltSql scan_lsi_items(std::string_view table, std::string_view index,
                        const storage::ScanParams& params) {
  return index_scan(lsi_table_name(table, index), kLsi, params);
}
BuiltSql query_gsi_items(std::string_view table, std::string_view index, std::string_view pk,
                         const storage::QueryParams& params) {
  // The flag asks for the sort-key condition to be rewritten to gsi_sk, so callers write
  // conditions the same way for tables and for both kinds of index.
  return index_query(gsi_table_name(table, index), kGsi, true, pk, params);
}
BuiltSql query_lsi_items(std::string_view table, std::string_view index, std::string_view pk,
                         const storage::QueryParams& params) {
  return index_query(lsi_table_name(table, index), kLsi, false, pk, params);
}
BuiltSql get_lsi_partition_size(std::string_view table, std::string_view index,
                                std::string_view pk) {
  return index_partition_size(lsi_table_name(table, index), pk);
}

}  // namespace tessaloy::storage::sql_builders
