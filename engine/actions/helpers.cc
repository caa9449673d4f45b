/*
 * Turns a table's stored metadata and a request's item into checked keys and storage key texts,
 * and wraps writes in a transaction. An item operation looks up the metadata, parses the key
 * schema from it, validates the item or key against that schema and only then extracts the key
 * texts, which treats any remaining problem as internal. Failures are returned as values: bad
 * requests become validation errors, while unreadable stored definitions become internal ones. The
 * only state kept between calls is a small per-thread cache of parsed key schemas.
 */
#include "engine/actions/helpers.h"

#include <array>
#include <cmath>
#include <optional>

#include "common/text/ascii.h"
#include "engine/actions/names.h"
#include "engine/validation/validation.h"

namespace tessaloy::actions::helpers {

using common::text::fill;
namespace texts = validation::texts;

namespace {

bool scalar(types::Kind k) { return k == types::Kind::S || k == types::Kind::N || k == types::Kind::B; }

// Kinds that cannot be keys count as length 0. That never shows as an "empty" error, because the
// key checks compare the kind before they look at the length.
size_t value_length(const AttributeValue& v) { return scalar(v.kind()) ? v.text().size() : 0; }

// A name without a definition counts as S.
ScalarAttributeType type_of(const std::vector<types::AttributeDefinition>& defs, const std::string& name) {
  for (const auto& d : defs) {
    if (d.attribute_name == name) return d.attribute_type;
  }
  return ScalarAttributeType::S;
}

// The pointer refers into `item` and is valid only while the item lives and keeps that attribute.
const AttributeValue* find(const Item& item, const std::string& name) {
  auto it = item.find(name);
  return it == item.end() ? nullptr : &it->second;
}

// The first HASH and the first RANGE element win, in whichever order they are stored, and later
// ones are ignored. Without a RANGE element both range fields stay empty, which is how the rest of
// the code recognises a table without a sort key.
errors::Result<KeySchema> parse_key_schema_text(const TableMetadata& meta) {
  const StoredKeyDefinitions stored = QV_TRY(read_key_definitions(meta));
  const auto& defs = stored.attribute_definitions;
  KeySchema out;
  bool have_hash = false;
  for (const auto& e : stored.key_schema) {
    if (e.key_type == types::KeyType::HASH && !have_hash) {
      out.hash_key = e.attribute_name;
      out.hash_key_type = type_of(defs, e.attribute_name);
      have_hash = true;
    } else if (e.key_type == types::KeyType::RANGE && !out.range_key) {
      out.range_key = e.attribute_name;
      out.range_key_type = type_of(defs, e.attribute_name);
    }
  }
  if (!have_hash) return Err{TessaloyError::internal_server_error("No HASH key in schema")};
  return out;
}

}  // namespace

errors::Result<KeySchema> parse_key_schema(const TableMetadata& meta) {
  // Every item operation reads its table's key schema from the stored JSON texts, under the
  // database's lock; the texts change only with the table, so each thread keeps the few it
  // parsed last (a pure function of the two texts: failures are not kept).
  struct Parsed {
    std::string key_schema;
    std::string attribute_definitions;
    KeySchema schema;
  };
  constexpr std::size_t kKept = 4;
  // The cache is per thread, so it needs no lock. Entries are matched by the two texts and not by
  // table name: tables with equal definitions share an entry, and a changed definition simply
  // misses.
  thread_local std::array<std::optional<Parsed>, kKept> kept;
  thread_local std::size_t next = 0;
  for (const auto& p : kept) {
    if (p && p->key_schema == meta.key_schema && p->attribute_definitions == meta.attribute_definitions)
      return p->schema;
  }
  auto parsed = parse_key_schema_text(meta);
  // Slots are reused in turn, whatever their last use: the fifth distinct schema a thread parses
  // replaces the one in slot 0.
  if (parsed) kept[next++ % kKept] = Parsed{meta.key_schema, meta.attribute_definitions, *parsed};
  return parsed;
}

errors::TessaloyError table_not_found(std::string_view name) {
  return TessaloyError::resource_not_found(fill(texts::kTableNotFound, name));
}

// Separates a failing store from a table that is not there: the outer result carries the store's
// error, the inner optional is empty for an unknown table. The metadata returned is the caller's
// own.
errors::Result<TableMetadata> require_table(storage::Storage& store, std::string_view table) {
  auto m = store.get_table_metadata(table);
  if (!m) return Err{storage::operation_error(m.error())};
  if (!*m) return Err{table_not_found(table)};
  return std::move(**m);
}

// Copies the shared metadata, so the caller may change its result without affecting other holders
// of the cached object.
errors::Result<TableMetadata> require_table_for_item_op(storage::Storage& store, std::string_view table) {
  return *QV_TRY(require_shared_table_for_item_op(store, table));
}

errors::Result<std::shared_ptr<const TableMetadata>> require_shared_table_for_item_op(storage::Storage& store,
                                                                                       std::string_view table) {
  auto m = store.shared_table_metadata(table);
  if (!m) return Err{storage::operation_error(m.error())};
  // Item operations answer with a fixed text that does not name the table, unlike require_table.
  if (!*m) return Err{TessaloyError::resource_not_found(std::string(kResourceNotFound))};
  return std::move(*m);
}

// Checks one key attribute of an item to be written. The kind has to equal the declared type, and
// an S or B key must not be empty. A number has no length rule, so `length` is ignored for N.
errors::Status validate_key_type(types::Kind kind, size_t length, std::string_view name, ScalarAttributeType declared) {
  if (kind == types::Kind::S && declared == ScalarAttributeType::S) {
    if (length > 0) return {};
    return Err{TessaloyError::validation(std::string(texts::kWrittenKeyEmptyString) + std::string(name))};
  }
  if (kind == types::Kind::N && declared == ScalarAttributeType::N) return {};
  if (kind == types::Kind::B && declared == ScalarAttributeType::B) {
    if (length > 0) return {};
    return Err{TessaloyError::validation(std::string(texts::kWrittenKeyEmptyBinary) + std::string(name))};
  }
  return Err{TessaloyError::validation(
      fill(texts::kKeyTypeMismatch, {name, types::to_string(declared), types::kind_name(kind)}))};
}

// Makes the same decisions as validate_key_type but with the texts for a request that passes only
// a key. A wrong kind gives the general schema mismatch text, without the attribute name or the
// types.
errors::Status validate_key_type_for_key_op(types::Kind kind, size_t length, std::string_view name,
                                            ScalarAttributeType declared) {
  if (kind == types::Kind::S && declared == ScalarAttributeType::S) {
    if (length > 0) return {};
    return Err{TessaloyError::validation(std::string(texts::kKeyEmptyString) + std::string(name))};
  }
  if (kind == types::Kind::N && declared == ScalarAttributeType::N) return {};
  if (kind == types::Kind::B && declared == ScalarAttributeType::B) {
    if (length > 0) return {};
    return Err{TessaloyError::validation(std::string(texts::kKeyEmptyBinary) + std::string(name))};
  }
  return Err{TessaloyError::validation(std::string(kKeyMismatch))};
}

// The order of the checks decides which error a request with several problems gets: the partition
// key comes before the sort key, and for each one presence, then kind and emptiness, then size.
// Attributes outside the key are not looked at.
errors::Status validate_item_keys(const Item& item, const KeySchema& schema) {
  const AttributeValue* h = find(item, schema.hash_key);
  if (!h) return Err{TessaloyError::validation(fill(texts::kMissingKey, schema.hash_key))};
  if (auto s = validate_key_type(h->kind(), value_length(*h), schema.hash_key, schema.hash_key_type); !s) return s;
  // The limit is inclusive: 2048 is accepted and 2049 refused. The sort key limit below works the
  // same way with 1024.
  if (scalar(h->kind()) && h->text().size() > 2048)
    return Err{TessaloyError::validation(std::string(texts::kHashKeyTooLarge))};
  if (schema.range_key) {
    const AttributeValue* r = find(item, *schema.range_key);
    if (!r) return Err{TessaloyError::validation(fill(texts::kMissingKey, *schema.range_key))};
    // parse_key_schema sets the type whenever it sets the name. A schema built by hand without the
    // type skips the kind check but still gets the size check.
    if (schema.range_key_type) {
      if (auto s = validate_key_type(r->kind(), value_length(*r), *schema.range_key, *schema.range_key_type); !s)
        return s;
    }
    if (scalar(r->kind()) && r->text().size() > 1024)
      return Err{TessaloyError::validation(std::string(texts::kRangeKeyTooLarge))};
  }
  return {};
}

errors::Status validate_key_only(const Item& key, const KeySchema& schema) {
  size_t expected = schema.range_key ? 2 : 1;
  // A key must hold the key attributes and nothing else. With the count right and each key name
  // found below, there is no room for an extra one. For keys A and B, {A, X} passes the count but
  // fails on the missing B, with the same text.
  if (key.size() != expected) return Err{TessaloyError::validation(std::string(kKeyMismatch))};
  const AttributeValue* h = find(key, schema.hash_key);
  if (!h) return Err{TessaloyError::validation(std::string(kKeyMismatch))};
  if (auto s = validate_key_type_for_key_op(h->kind(), value_length(*h), schema.hash_key, schema.hash_key_type); !s)
    return s;
  if (scalar(h->kind()) && h->text().size() > 2048)
    return Err{TessaloyError::validation(std::string(texts::kHashKeyTooLarge))};
  if (!schema.range_key) return {};
  const AttributeValue* r = find(key, *schema.range_key);
  if (!r) return Err{TessaloyError::validation(std::string(kKeyMismatch))};
  if (schema.range_key_type) {
    if (auto s = validate_key_type_for_key_op(r->kind(), value_length(*r), *schema.range_key, *schema.range_key_type);
        !s)
      return s;
  }
  if (scalar(r->kind()) && r->text().size() > 1024)
    return Err{TessaloyError::validation(std::string(texts::kRangeKeyTooLarge))};
  return {};
}

// Expects an item or key that has already been validated, so a missing or unusable key is reported
// as an internal error rather than blamed on the request. For A = "a" and B = "b", both S, the
// result is ("S:a", "S:b").
errors::Result<std::pair<std::string, std::string>> extract_key_strings(const Item& item, const KeySchema& schema) {
  const AttributeValue* h = find(item, schema.hash_key);
  if (!h) return Err{TessaloyError::internal_server_error("Missing partition key")};
  auto pk = h->to_key_string();
  if (!pk) return Err{TessaloyError::internal_server_error("Cannot convert partition key to string")};
  std::string sk;
  if (schema.range_key) {
    const AttributeValue* r = find(item, *schema.range_key);
    if (!r) return Err{TessaloyError::internal_server_error("Missing sort key")};
    auto s = r->to_key_string();
    if (!s) return Err{TessaloyError::internal_server_error("Cannot convert sort key to string")};
    sk = std::move(*s);
  }
  return std::make_pair(std::move(*pk), std::move(sk));
}

// The key schema is read first, so its error is the one reported when neither text reads.
errors::Result<StoredKeyDefinitions> read_key_definitions(const TableMetadata& meta) {
  auto elements = types::key_schema_from_json_text(meta.key_schema);
  if (!elements)
    return Err{TessaloyError::internal_server_error(std::string(texts::kBadKeySchemaJson) + elements.error())};
  auto defs = types::attribute_definitions_from_json_text(meta.attribute_definitions);
  if (!defs)
    return Err{TessaloyError::internal_server_error(std::string(texts::kBadAttributeDefinitionsJson) + defs.error())};
  return StoredKeyDefinitions{std::move(elements).value(), std::move(defs).value()};
}

errors::TessaloyError key_attribute_error(std::string_view name) {
  return TessaloyError::validation(fill(texts::kCannotUpdateKey, name));
}

// Takes the table name out of a table ARN or of one that continues below the table. For
// "arn:aws:dynamodb:r:1:table/Music/index/I", the rest after the prefix is
// "r:1:table/Music/index/I", the colons are at 1 and 3, the resource is "table/Music/index/I" and
// the name is "Music".
errors::Result<std::string> parse_table_name_from_arn(std::string_view arn) {
  if (arn.empty()) return Err{TessaloyError::validation(std::string(texts::kInvalidTableArn))};
  auto invalid = [&] {
    return Err{TessaloyError::validation(std::string(texts::kInvalidResourceArn) + std::string(arn))};
  };
  constexpr std::string_view kPrefix = "arn:aws:dynamodb:";
  // The prefix is 17 characters long, so the length test guarantees that the substr calls stay in
  // range. An ARN that is only the prefix passes here and fails at the first missing colon.
  if (arn.size() <= 16 || arn.substr(0, kPrefix.size()) != kPrefix) return invalid();
  std::string_view rest = arn.substr(kPrefix.size());
  size_t a = rest.find(':');
  if (a == std::string_view::npos) return invalid();
  size_t b = rest.find(':', a + 1);
  if (b == std::string_view::npos) return invalid();
  // The resource is the third ":"-separated part; anything after a further ":" is not.
  std::string_view resource = rest.substr(b + 1);
  // Without a further ":" find gives npos, and substr then keeps the whole text. The cut at "/"
  // below relies on the same behaviour.
  resource = resource.substr(0, resource.find(':'));
  constexpr std::string_view kTable = "table/";
  if (resource.substr(0, kTable.size()) != kTable) return invalid();
  std::string_view name = resource.substr(kTable.size());
  name = name.substr(0, name.find('/'));
  if (name.size() < 3 || name.size() > 255) return invalid();
  if (!validation::matches_name_pattern(name)) return invalid();
  return std::string(name);
}

// Gives an empty optional, not an error, unless the request asked for "SIZE" and the table has
// local index definitions. The store is not queried in that case.
errors::Result<std::optional<types::ItemCollectionMetrics>> build_item_collection_metrics(
    storage::Storage& store, const TableMetadata& meta, std::string_view table, std::string_view pk_text,
    const std::string& pk_name, const AttributeValue& pk_value, const std::optional<std::string>& return_metrics) {
  if (!return_metrics || *return_metrics != "SIZE" || !meta.lsi_definitions) {
    return std::optional<types::ItemCollectionMetrics>();
  }
  auto size = store.get_partition_size(table, pk_text);
  if (!size) return Err{storage::operation_error(size.error())};
  // An item collection is the base partition plus the same partition in each local index, so the
  // sizes are added up.
  int64_t total = *size;
  auto lsis = types::local_secondary_indexes_from_json_text(*meta.lsi_definitions);
  if (lsis) {
    for (const auto& lsi : *lsis) {
      auto s = store.get_lsi_partition_size(table, lsi.index_name, pk_text);
      if (!s) return Err{storage::operation_error(s.error())};
      total += *s;
    }
  }
  types::ItemCollectionMetrics m;
  m.item_collection_key.emplace(pk_name, pk_value);
  // Scales bytes to units of 2^30 without rounding: 536870912 bytes give 0.5. The range has equal
  // bounds because the sum is a single figure.
  double gb = std::ldexp(static_cast<double>(total), -30);
  m.size_estimate_range_gb = {gb, gb};
  return std::optional<types::ItemCollectionMetrics>(std::move(m));
}

namespace detail {

errors::Status begin(storage::Storage& store) {
  auto s = store.begin_transaction();
  if (!s) return Err{storage::operation_error(s.error())};
  return {};
}

// A failed commit is followed by a rollback so that the transaction does not stay open. The
// commit's own error is returned if the rollback works; if it fails too, one internal error
// carries both texts.
errors::Status commit_or_rollback(storage::Storage& store) {
  auto c = store.commit_transaction();
  if (c) return {};
  TessaloyError commit_error = storage::operation_error(c.error());
  auto r = store.rollback_transaction();
  if (r) return Err{std::move(commit_error)};
  return Err{TessaloyError::internal_server_error("commit failed (" + commit_error.fmt() +
                                                  ") and rollback also failed (" +
                                                  storage::operation_error(r.error()).fmt() + ")")};
}

// After a clean rollback the body's error goes back unchanged, so a validation error stays one.
// Only a failed rollback turns it into an internal error.
TessaloyError rollback_after(storage::Storage& store, TessaloyError body_error) {
  auto r = store.rollback_transaction();
  if (r) return body_error;
  return TessaloyError::internal_server_error("operation failed (" + body_error.fmt() +
                                              ") and rollback also failed (" +
                                              storage::operation_error(r.error()).fmt() + ")");
}

}  // namespace detail

// Follows the same steps as the template in the header, for bodies that return no value. If begin
// fails, the body does not run and nothing is rolled back.
errors::Status with_write_transaction(storage::Storage& store, const std::function<errors::Status()>& body) {
  if (auto s = detail::begin(store); !s) return s;
  auto r = body();
  if (!r) return Err{detail::rollback_after(store, std::move(r).error())};
  return detail::commit_or_rollback(store);
}

}  // namespace tessaloy::actions::helpers
