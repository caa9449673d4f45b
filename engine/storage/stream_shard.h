// Shard ids of change records. Every table has one live shard; when a table is deleted its
// records move to a retired shard id that no later table of the same name can have.
#pragma once

#include <string>
#include <string_view>

namespace tessaloy::storage {

// "shardId-00000001-" followed by the table name.
std::string stream_shard_id(std::string_view table);

// The live shard id, "#" and the deleted table's id (a UUID; never part of a live id).
std::string retired_stream_shard_id(std::string_view table, std::string_view table_id);

}  // namespace tessaloy::storage
