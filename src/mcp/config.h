// The assistant tool server's settings, stored under "mcpServer" in store.json, and its
// bearer token.
//
// The token never rests in store.json: it lives in the file `mcp_token` of the data
// directory, readable by the user alone (mode 0600, written through a temporary sibling and a
// rename). A record written by an earlier version may still carry a token in `token`; it is
// read, and the first save moves it into the file and writes "" in its place.
//
// Thread safety: every function may be called from any thread. Read-change-save sequences
// of "mcpServer" need the caller's lock (the commands and the start-up task share one).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/json/record.h"
#include "common/json/value.h"
#include "common/result.h"

namespace quorvane::lib {
class KvStore;
}

namespace quorvane::mcp::config {

// What the commands and the tools use when a limit or the port is not set.
inline constexpr std::uint64_t kDefaultMaxItems = 100;
inline constexpr std::uint64_t kDefaultMaxBytes = 262144;
inline constexpr std::uint16_t kDefaultPort = 48100;

inline constexpr std::string_view kStoreKey = "mcpServer";
inline constexpr std::string_view kTokenFileName = "mcp_token";
inline constexpr std::string_view kSaveFailed = "Failed to save MCP config: {}";

struct McpServerConfig {
  bool enabled = false;
  std::string token;
  std::optional<std::uint64_t> max_items;
  std::optional<std::uint64_t> max_bytes;
  std::optional<std::uint16_t> port;
  bool start_mcp_at_boot = false;

  std::uint64_t max_items_or_default() const { return max_items.value_or(kDefaultMaxItems); }
  std::uint64_t max_bytes_or_default() const { return max_bytes.value_or(kDefaultMaxBytes); }
  std::uint16_t port_or_default() const { return port.value_or(kDefaultPort); }

  bool operator==(const McpServerConfig&) const = default;

  static constexpr std::string_view json_name = "McpServerConfig";
  static constexpr auto json_fields() {
    using common::json::field;
    return common::json::fields(
        field("enabled", &McpServerConfig::enabled), field("token", &McpServerConfig::token),
        field("maxItems", &McpServerConfig::max_items).or_default().write_null(),
        field("maxBytes", &McpServerConfig::max_bytes).or_default().write_null(),
        field("port", &McpServerConfig::port).or_default().write_null(),
        field("startMcpAtBoot", &McpServerConfig::start_mcp_at_boot).or_default());
  }
};

// The record read from the stored value (an object, or an array of the members in order);
// the default record for an absent, mistyped or unreadable one. Never fails.
McpServerConfig config_from_store(const std::optional<common::json::Value>& stored);

// The record as stored: all six members, absent values as null.
common::json::Value config_to_value(const McpServerConfig& config);

// 64 lower-case hexadecimal digits: the simple forms of two random version-4 UUIDs. Fails
// only when the system's random source does.
common::Result<std::string> generate_token();

// The token file of the data directory when it holds a token, else the record's own token
// (an earlier version's), else "". A file that cannot be read counts as none.
std::string stored_token(const McpServerConfig& config, const std::filesystem::path& data_dir);

// Writes a non-empty token to the token file of the store's directory (an empty one leaves the
// file alone), then sets "mcpServer" to the record with `token` "" and saves the store file.
// kSaveFailed around the cause on failure.
common::Status save_config(lib::KvStore& store, const McpServerConfig& config);

// The token file of a data directory.
std::filesystem::path token_file(const std::filesystem::path& data_dir);

}  // namespace quorvane::mcp::config
