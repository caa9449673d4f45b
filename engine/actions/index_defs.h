// Secondary-index definitions in the flat form every index-aware operation works with
// (`IndexDef`), read from the two JSON texts of a table's stored metadata, the key-schema
// lookup by index name, and the projected item an index row holds (`build_index_item`,
// shared by global and local indexes).
//
// Pure functions on values the caller holds: no storage, no lock, any thread. The stored
// definitions are read afresh on every call; nothing is cached.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/errors/error.h"
#include "engine/storage/records.h"
#include "engine/types/attribute_value.h"
#include "engine/types/definitions.h"

namespace tessaloy::actions {

// One secondary index, global or local. Owns copies of its texts.
struct IndexDef {
  std::string index_name;
  std::string hash_key;
  std::optional<std::string> range_key;
  // The projection's NonKeyAttributes in stored order; absent when none were stored.
  std::optional<std::vector<std::string>> non_key_attributes;
  types::ProjectionType projection_type = types::ProjectionType::ALL;

  bool operator==(const IndexDef&) const = default;
};

// (hash_key, range_key) of one index.
using IndexKeySchema = std::pair<std::string, std::optional<std::string>>;

// The first definition whose name equals `index_name` byte for byte, or nullptr.
const IndexDef* find_index_def(const std::vector<IndexDef>& defs, std::string_view index_name);

// The key text of the item's `name` attribute when it can key an index row: none when the
// item lacks it or its value is not of kind S, N or B.
std::optional<std::string> index_key_text(const types::Item& item, std::string_view name);

namespace gsi {

using actions::IndexDef;

// InternalServerError "GSI missing HASH key" when the key schema has no HASH element.
errors::Result<IndexDef> gsi_to_def(const types::GlobalSecondaryIndex& index);
// The table's global indexes in stored order (empty without any), or InternalServerError
// "Bad GSI JSON: ..." / the first failed conversion; never a partial list.
errors::Result<std::vector<IndexDef>> parse_gsi_defs(const storage::TableMetadata& meta);
// ValidationException "The table does not have the specified index: ..." when the table has
// no global index of that name.
errors::Result<IndexKeySchema> parse_gsi_key_schema(const storage::TableMetadata& meta,
                                                    std::string_view index_name);

// The projected copy of `item` that an index row holds: the whole item for ALL; the table's
// and the index's key attributes the item has for KEYS_ONLY; those plus the listed
// NonKeyAttributes the item has for INCLUDE. Never fails; `item` is left unchanged.
types::Item build_index_item(const IndexDef& def, const types::Item& item, std::string_view table_hash_key,
                             const std::optional<std::string>& table_range_key);

}  // namespace gsi

namespace lsi {

using actions::IndexDef;

// InternalServerError "LSI missing HASH key" when the key schema has no HASH element.
errors::Result<IndexDef> lsi_to_def(const types::LocalSecondaryIndex& index);
// As gsi::parse_gsi_defs, for local indexes ("Bad LSI JSON: ...").
errors::Result<std::vector<IndexDef>> parse_lsi_defs(const storage::TableMetadata& meta);
// As gsi::parse_gsi_key_schema, looking only at local indexes.
errors::Result<IndexKeySchema> parse_lsi_key_schema(const storage::TableMetadata& meta,
                                                    std::string_view index_name);

}  // namespace lsi

}  // namespace tessaloy::actions
