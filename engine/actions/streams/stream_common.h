// What the four change-stream operations share: the names of a stream (region, account,
// default view type), the table behind a stream ARN, the not-found answer for a stream,
// sequence-number texts read as integers, and storage failures turned into engine errors.
// Pure functions, or functions over the caller's store under the Database lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/errors/error.h"
#include "engine/storage/records.h"
#include "engine/storage/storage.h"

namespace tessaloy::actions::stream_common {

// The region and account every stream ARN and change record names.
inline constexpr std::string_view kRegion = "tessaloy";
inline constexpr std::string_view kAccount = "000000000000";
// The view type of a stream whose table stores none.
inline constexpr std::string_view kDefaultViewType = "NEW_AND_OLD_IMAGES";

// The text after the first "/" of `arn` up to the next "/" or the end (possibly empty);
// none when the ARN holds no "/". Nothing else of the ARN is looked at.
std::optional<std::string> table_name_from_stream_arn(std::string_view arn);

// The metadata of the table whose stream `arn` names, when that table exists and its
// stream is enabled; ResourceNotFoundException naming the ARN otherwise.
errors::Result<storage::TableMetadata> require_enabled_stream(
    storage::Storage& store, std::string_view arn);

// The table's stored view type, or the default one.
std::string view_type_of(const storage::TableMetadata& table);

// A signed 64-bit decimal integer with at most one leading "+" or "-"; none for any other
// text (empty, a lone sign, other characters, out of range).
std::optional<std::int64_t> parse_sequence_number(std::string_view text);

// The form clients are shown of a stored sequence number: at least 21 decimal digits, with
// leading zeros (the SDKs refuse shorter ones before sending them). Still read by
// parse_sequence_number as the same integer; a text that is not a non-negative integer is
// shown unchanged.
std::string client_sequence_number(std::string_view stored);

// A storage-interface failure as the operations report it.
template <class T>
errors::Result<T> converted(errors::Result<T>&& r) {
  if (!r) return common::Err{storage::operation_error(r.error())};
  return std::move(r).value();
}

}  // namespace tessaloy::actions::stream_common
