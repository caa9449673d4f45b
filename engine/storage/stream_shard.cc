#include "engine/storage/stream_shard.h"

namespace tessaloy::storage {

namespace {
constexpr std::string_view kShardIdPrefix = "shardId-00000001-";
}

std::string stream_shard_id(std::string_view table) {
  return std::string(kShardIdPrefix) + std::string(table);
}

std::string retired_stream_shard_id(std::string_view table, std::string_view table_id) {
  return stream_shard_id(table) + "#" + std::string(table_id.empty() ? "retired" : table_id);
}

}  // namespace tessaloy::storage
