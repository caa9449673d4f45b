// What every item operation does first: find the table, read its key schema, check the key
// or item of the request against it, and derive the storage key texts; plus the write
// transaction every writing operation runs in, the table name of a table ARN, and the
// ItemCollectionMetrics answer. Plain functions on the caller's thread, under the
// database's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/errors/error.h"
#include "engine/storage/records.h"
#include "engine/storage/storage.h"
#include "engine/types/attribute_value.h"
#include "engine/types/capacity.h"
#include "engine/types/definitions.h"
#include "engine/validation/texts.h"

namespace tessaloy::actions::helpers {

using storage::TableMetadata;
using types::AttributeValue;
using types::Item;
using types::ScalarAttributeType;

// The largest item a write may store, in bytes.
inline constexpr std::uint64_t kMaxItemSize = 409600;
// The texts many item operations answer with: a larger item, a failed condition, a key
// that does not fit the schema and a table that does not exist.
using validation::texts::kConditionFailed;
using validation::texts::kItemTooLarge;
using validation::texts::kKeyMismatch;
using validation::texts::kResourceNotFound;

struct KeySchema {
  std::string hash_key;
  std::optional<std::string> range_key;
  ScalarAttributeType hash_key_type = ScalarAttributeType::S;
  std::optional<ScalarAttributeType> range_key_type;
};

// A table's key schema and attribute definitions as its catalogue row stores them.
struct StoredKeyDefinitions {
  std::vector<types::KeySchemaElement> key_schema;
  std::vector<types::AttributeDefinition> attribute_definitions;
};
// Reads both texts; a text that does not read is an internal failure.
errors::Result<StoredKeyDefinitions> read_key_definitions(const TableMetadata& meta);

// The refusal of a request naming a table that does not exist, "Requested resource not
// found: Table: {name} not found".
errors::TessaloyError table_not_found(std::string_view name);

errors::Result<TableMetadata> require_table(storage::Storage& store, std::string_view table);
errors::Result<TableMetadata> require_table_for_item_op(storage::Storage& store, std::string_view table);
// As require_table_for_item_op, without copying the cached metadata; never null.
errors::Result<std::shared_ptr<const TableMetadata>> require_shared_table_for_item_op(storage::Storage& store,
                                                                                       std::string_view table);
errors::Result<KeySchema> parse_key_schema(const TableMetadata& meta);

errors::Status validate_item_keys(const Item& item, const KeySchema& schema);
errors::Status validate_key_only(const Item& key, const KeySchema& schema);
errors::Status validate_key_type(types::Kind kind, size_t length, std::string_view name, ScalarAttributeType declared);
errors::Status validate_key_type_for_key_op(types::Kind kind, size_t length, std::string_view name,
                                            ScalarAttributeType declared);

// (partition key text, sort key text); the sort key text is empty without a sort key.
errors::Result<std::pair<std::string, std::string>> extract_key_strings(const Item& item, const KeySchema& schema);

// The refusal of a write that would change the key attribute `name`.
errors::TessaloyError key_attribute_error(std::string_view name);

errors::Result<std::string> parse_table_name_from_arn(std::string_view arn);

errors::Result<std::optional<types::ItemCollectionMetrics>> build_item_collection_metrics(
    storage::Storage& store, const TableMetadata& meta, std::string_view table, std::string_view pk_text,
    const std::string& pk_name, const AttributeValue& pk_value, const std::optional<std::string>& return_metrics);

// Runs `body` inside BEGIN IMMEDIATE ... COMMIT, or ROLLBACK when the body or the commit
// fails; nothing the body wrote remains after a rollback.
template <class T>
errors::Result<T> with_write_transaction(storage::Storage& store, const std::function<errors::Result<T>()>& body);
errors::Status with_write_transaction(storage::Storage& store, const std::function<errors::Status()>& body);

namespace detail {
errors::Status begin(storage::Storage& store);
// Commits; on failure rolls back and returns the failure in its reported form.
errors::Status commit_or_rollback(storage::Storage& store);
// Rolls back after the body failed with `body_error`; the error to report.
errors::TessaloyError rollback_after(storage::Storage& store, errors::TessaloyError body_error);
}  // namespace detail

template <class T>
errors::Result<T> with_write_transaction(storage::Storage& store, const std::function<errors::Result<T>()>& body) {
  if (auto s = detail::begin(store); !s) return common::Err{std::move(s).error()};
  auto r = body();
  if (!r) return common::Err{detail::rollback_after(store, std::move(r).error())};
  if (auto s = detail::commit_or_rollback(store); !s) return common::Err{std::move(s).error()};
  return r;
}

}  // namespace tessaloy::actions::helpers
