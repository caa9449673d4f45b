/*
 * Turns a request for a place in a stream into a self-contained text, and such text back into its
 * parts. The request path checks the stream first, works out an exclusive lower bound for sequence
 * numbers, and encodes it with the table name and shard id. Reading relies on the same codec, so
 * both directions must agree on the fields.
 */
#include "engine/actions/streams/get_shard_iterator.h"

#include <limits>

#include "common/encoding/base64.h"
#include "engine/actions/streams/stream_common.h"
#include "engine/storage/stream_shard.h"
#include "engine/validation/texts.h"

namespace tessaloy::actions::get_shard_iterator {

namespace {
constexpr std::string_view kTrimHorizon = "TRIM_HORIZON";
constexpr std::string_view kLatest = "LATEST";
constexpr std::string_view kAtSequenceNumber = "AT_SEQUENCE_NUMBER";
constexpr std::string_view kAfterSequenceNumber = "AFTER_SEQUENCE_NUMBER";

// n - 1, held at the lowest value instead of wrapping around.
std::int64_t one_before(std::int64_t n) {
  // Signed overflow is undefined in C++, so the lowest value must be caught before subtracting.
  return n == std::numeric_limits<std::int64_t>::min() ? n : n - 1;
}
}  // namespace

std::string encode_shard_iterator(std::string_view table_name, std::string_view shard_id,
                                  std::int64_t position) {
  const ShardIteratorData data{std::string(table_name), std::string(shard_id), position};
  return common::encoding::encode(common::json::to_string(data));
}

std::optional<ShardIteratorData> decode_shard_iterator(std::string_view iterator) {
  auto bytes = common::encoding::decode(iterator);
  if (!bytes) return std::nullopt;
  auto data = common::json::from_str<ShardIteratorData>(*bytes);
  // Bad Base64 and bad JSON end alike, so a caller cannot tell which step failed.
  if (!data) return std::nullopt;
  return std::move(data).value();
}

std::optional<std::string> parse_table_name_from_arn(std::string_view arn) {
  return stream_common::table_name_from_stream_arn(arn);
}

std::optional<std::int64_t> starting_position(std::string_view shard_iterator_type,
                                              const std::optional<std::string>& sequence_number,
                                              std::int64_t next_sequence_number) {
  // Position 0 makes record 1 the first one read.
  if (shard_iterator_type == kTrimHorizon) return 0;
  // With 8 as the next number the position is 7, so records already stored are left out.
  if (shard_iterator_type == kLatest) return one_before(next_sequence_number);
  // An absent or unreadable sequence number counts as 0.
  const std::int64_t n =
      sequence_number ? stream_common::parse_sequence_number(*sequence_number).value_or(0) : 0;
  // The bound is exclusive: to begin with record 5 the position must be 4.
  if (shard_iterator_type == kAtSequenceNumber) return one_before(n);
  if (shard_iterator_type == kAfterSequenceNumber) return n;
  return std::nullopt;
}

errors::Result<GetShardIteratorResponse> execute(storage::Storage& store,
                                                 const GetShardIteratorRequest& request) {
  // Comes before the type is looked at, so a request wrong in both ways reports the stream.
  const auto table = QV_TRY(stream_common::require_enabled_stream(store, request.stream_arn));
  // Only LATEST needs the counter; the other types read nothing more.
  std::int64_t next = 1;
  if (request.shard_iterator_type == kLatest) {
    next = QV_TRY(stream_common::converted(store.next_stream_sequence_number(table.table_name)));
  }
  const auto position =
      starting_position(request.shard_iterator_type, request.sequence_number, next);
  // The type is refused only here, after the stream was found.
  if (!position) {
    return common::Err{errors::TessaloyError::validation(std::string(validation::texts::kInvalidIteratorType) +
                                                         request.shard_iterator_type)};
  }
  GetShardIteratorResponse response;
  // The iterator names the stored shard, so it equals one made from the older client form.
  response.shard_iterator = encode_shard_iterator(
      table.table_name, storage::stored_stream_shard_id(request.shard_id), *position);
  return response;
}

}  // namespace tessaloy::actions::get_shard_iterator
