// The exclusive start key of a paged Query or Scan: read from its raw JSON form with the
// service's wording, then checked against the table's key (and the read index's key).
// Pure functions over the request and the table's stored metadata; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json/value.h"
#include "engine/errors/error.h"
#include "engine/storage/records.h"
#include "engine/types/attribute_value.h"

namespace tessaloy::actions::start_key {

// Failure texts the callers pass as the count-mismatch message.
inline constexpr std::string_view kStartKeyInvalid = "The provided starting key is invalid";
inline constexpr std::string_view kStartKeyDoesNotMatch =
    "The provided starting key is invalid: The provided key element does not match the schema";

// The start key of a raw `ExclusiveStartKey`; ValidationException, most texts beginning
// "The provided starting key is invalid: ".
errors::Result<types::Item> parse_exclusive_start_key(const common::json::Value& raw);

// The start key holds exactly the table's key attributes plus, when `index_name` names a
// local or global index of the table, that index's key attributes (a wrong count fails
// with `count_message`), each index key present and of its declared type.
errors::Status validate_esk_count_and_index_keys(const types::Item& start_key, const storage::TableMetadata& meta,
                                                 const std::optional<std::string>& index_name,
                                                 std::string_view count_message);

// Every table key attribute is in the start key with its declared type.
errors::Status validate_esk_table_keys(const types::Item& start_key, const storage::TableMetadata& meta);

}  // namespace tessaloy::actions::start_key
