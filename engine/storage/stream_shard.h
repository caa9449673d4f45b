// Shard ids of change records. Every table has one live shard; when a table is deleted its
// records move to a retired shard id that no later table of the same name can have.
//
// Records are stored under the short form "shardId-00000001-" and the table name. Clients
// see a longer form ("shardId-" and 20 digits, then "-" and the table name), because the
// SDKs refuse a ShardId under 28 characters before sending it; both forms are accepted
// from clients and name the same shard.
#pragma once

#include <string>
#include <string_view>

namespace tessaloy::storage {

// "shardId-00000001-" followed by the table name.
std::string stream_shard_id(std::string_view table);

// The live shard id, "#" and the deleted table's id (a UUID; never part of a live id).
std::string retired_stream_shard_id(std::string_view table, std::string_view table_id);

// The form clients are shown of a stored shard id; other texts unchanged.
std::string client_stream_shard_id(std::string_view stored);

// The stored shard id that a client's shard id names: the client form turned back, the
// stored form and any other text unchanged.
std::string stored_stream_shard_id(std::string_view client);

}  // namespace tessaloy::storage
