// Change-stream capture: one change record per item write on a table whose stream is on,
// with the item's keys and the images its view type asks for, numbered per table. Runs on
// the caller's thread under the Database lock (inside the write's transaction, so a record
// commits or rolls back with its item).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/errors/error.h"
#include "engine/storage/records.h"
#include "engine/storage/storage.h"
#include "engine/types/attribute_value.h"

namespace tessaloy::streams {

// Records the write of one item (old and/or new image) when the table's stream is enabled;
// does nothing otherwise or when neither item is given.
errors::Status record_stream_event(storage::Storage& store, const storage::TableMetadata& table,
                                   std::string_view table_name,
                                   const std::optional<Item>& old_item,
                                   const std::optional<Item>& new_item);

// The item's key attributes by the stored key schema; an unreadable schema gives {}.
Item extract_keys(const Item& item, std::string_view key_schema);

// A key id that already is an ARN unchanged; else the ARN in the engine's region and account.
std::string kms_key_arn(std::string_view key_id);

// The label of a newly enabled stream: whole seconds, ".", nine digits of nanoseconds.
std::string stream_label(double unix_secs_f64);

}  // namespace tessaloy::streams
