/*
 * Turns the stored JSON texts of a table's secondary indexes into flat definitions, finds one by
 * name, and builds the projected item for an index row. The global and local entry points are
 * thin: each hands its own metadata text, reader, converter and error texts to the shared
 * templates, so parsing the two kinds differs only in those arguments. A text goes through
 * parse_defs, which converts record by record, and key_schema_of then searches the finished list.
 * Failures are returned as values at every step.
 */
#include "engine/actions/index_defs.h"

#include "engine/validation/texts.h"

namespace tessaloy::actions {

using common::Err;
using errors::TessaloyError;

namespace {

// Both kinds of stored definition have the same three members of interest.
template <class Index>
errors::Result<IndexDef> to_def(const Index& index, std::string_view missing_hash) {
  IndexDef def;
  // The find is kept in a flag rather than read off hash_key, so a HASH element with an empty
  // attribute name still counts as present.
  bool have_hash = false;
  // HASH and RANGE are looked up by type in separate scans, so their stored order does not matter:
  // E as RANGE followed by D as HASH gives hash_key D and range_key E. The first element of each
  // type wins.
  for (const auto& e : index.key_schema) {
    if (e.key_type == types::KeyType::HASH) {
      def.hash_key = e.attribute_name;
      have_hash = true;
      break;
    }
  }
  if (!have_hash) return Err{TessaloyError::internal_server_error(std::string(missing_hash))};
  for (const auto& e : index.key_schema) {
    if (e.key_type == types::KeyType::RANGE) {
      def.range_key = e.attribute_name;
      break;
    }
  }
  def.index_name = index.index_name;
  def.non_key_attributes = index.projection.non_key_attributes;
  def.projection_type = index.projection.projection_type.value_or(types::ProjectionType::ALL);
  return def;
}

template <class Index, class Read, class Convert>
errors::Result<std::vector<IndexDef>> parse_defs(const std::optional<std::string>& text, Read read,
                                                 Convert convert, std::string_view bad_json) {
  std::vector<IndexDef> out;
  // No stored text means no indexes of this kind, which is an empty list and not an error.
  if (!text) return out;
  common::Result<std::vector<Index>, std::string> records = read(*text);
  if (!records) return Err{TessaloyError::internal_server_error(std::string(bad_json) + records.error())};
  out.reserve(records->size());
  for (const auto& r : *records) {
    auto def = convert(r);
    // One failed conversion discards the definitions collected so far.
    if (!def) return Err{std::move(def).error()};
    out.push_back(std::move(def).value());
  }
  return out;
}

// Takes the parse result whole, so a parse failure is passed on before any name is looked up. The
// found pointer refers into `defs`, which this function owns, so the key names are copied into the
// result before it goes away.
errors::Result<IndexKeySchema> key_schema_of(errors::Result<std::vector<IndexDef>> defs,
                                             std::string_view index_name) {
  if (!defs) return Err{std::move(defs).error()};
  const IndexDef* def = find_index_def(*defs, index_name);
  if (!def)
    return Err{TessaloyError::validation(std::string(validation::texts::kNoSuchIndex) + std::string(index_name))};
  return IndexKeySchema{def->hash_key, def->range_key};
}

void copy_if_present(types::Item& out, const types::Item& item, std::string_view name) {
  // A name copied earlier is skipped, so an attribute that is both a table key and an index key is
  // cloned once.
  if (out.find(name) != out.end()) return;
  auto it = item.find(name);
  if (it != item.end()) out.emplace(it->first, it->second.clone());
}

}  // namespace

// The pointer refers into `defs` and is valid only while that vector lives and is not changed.
const IndexDef* find_index_def(const std::vector<IndexDef>& defs, std::string_view index_name) {
  for (const auto& d : defs) {
    if (d.index_name == index_name) return &d;
  }
  return nullptr;
}

std::optional<std::string> index_key_text(const types::Item& item, std::string_view name) {
  auto it = item.find(name);
  if (it == item.end()) return std::nullopt;
  return it->second.to_key_string();
}

namespace gsi {

errors::Result<IndexDef> gsi_to_def(const types::GlobalSecondaryIndex& index) {
  return to_def(index, validation::texts::kGsiMissingHash);
}

errors::Result<std::vector<IndexDef>> parse_gsi_defs(const storage::TableMetadata& meta) {
  return parse_defs<types::GlobalSecondaryIndex>(meta.gsi_definitions, types::global_secondary_indexes_from_json_text,
                                                 gsi_to_def, validation::texts::kBadGsiJson);
}

errors::Result<IndexKeySchema> parse_gsi_key_schema(const storage::TableMetadata& meta,
                                                    std::string_view index_name) {
  return key_schema_of(parse_gsi_defs(meta), index_name);
}

types::Item build_index_item(const IndexDef& def, const types::Item& item, std::string_view table_hash_key,
                             const std::optional<std::string>& table_range_key) {
  if (def.projection_type == types::ProjectionType::ALL) return item;
  types::Item out;
  copy_if_present(out, item, table_hash_key);
  if (table_range_key) copy_if_present(out, item, *table_range_key);
  copy_if_present(out, item, def.hash_key);
  if (def.range_key) copy_if_present(out, item, *def.range_key);
  // The list counts for INCLUDE alone; a KEYS_ONLY definition that stores one still yields just
  // the keys.
  if (def.projection_type == types::ProjectionType::INCLUDE && def.non_key_attributes) {
    for (const auto& name : *def.non_key_attributes) copy_if_present(out, item, name);
  }
  return out;
}

}  // namespace gsi

namespace lsi {

errors::Result<IndexDef> lsi_to_def(const types::LocalSecondaryIndex& index) {
  return to_def(index, validation::texts::kLsiMissingHash);
}

errors::Result<std::vector<IndexDef>> parse_lsi_defs(const storage::TableMetadata& meta) {
  return parse_defs<types::LocalSecondaryIndex>(meta.lsi_definitions, types::local_secondary_indexes_from_json_text,
                                                lsi_to_def, validation::texts::kBadLsiJson);
}

errors::Result<IndexKeySchema> parse_lsi_key_schema(const storage::TableMetadata& meta,
                                                    std::string_view index_name) {
  return key_schema_of(parse_lsi_defs(meta), index_name);
}

}  // namespace lsi

}  // namespace tessaloy::actions
