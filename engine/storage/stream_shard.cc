/*
 * Builds the stored shard ids of live and retired tables and translates between the stored and the
 * client form; both translations are one prefix swap run in opposite directions.
 */
#include "engine/storage/stream_shard.h"

namespace tessaloy::storage {

namespace {
constexpr std::string_view kShardIdPrefix = "shardId-00000001-";
// 29 characters, so the client form of any table's shard id is long enough for the SDKs.
constexpr std::string_view kClientShardIdPrefix = "shardId-00000000000000000001-";

std::string swap_prefix(std::string_view text, std::string_view from, std::string_view to) {
  // A text shorter than the prefix cannot match, as substr stops at its end. The two prefixes
  // differ at the eighth digit, so neither form is mistaken for the other.
  if (text.substr(0, from.size()) != from) return std::string(text);
  return std::string(to) + std::string(text.substr(from.size()));
}
}  // namespace

std::string stream_shard_id(std::string_view table) {
  return std::string(kShardIdPrefix) + std::string(table);
}

std::string retired_stream_shard_id(std::string_view table, std::string_view table_id) {
  return stream_shard_id(table) + "#" + std::string(table_id.empty() ? "retired" : table_id);
}

std::string client_stream_shard_id(std::string_view stored) {
  return swap_prefix(stored, kShardIdPrefix, kClientShardIdPrefix);
}

std::string stored_stream_shard_id(std::string_view client) {
  return swap_prefix(client, kClientShardIdPrefix, kShardIdPrefix);
}

}  // namespace tessaloy::storage
