// The assistant tool server's settings, stored under "mcpServer" in store.json.
//
// Pure reading and writing of the record; the bearer token's file and the store steps live
// beside the server commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json/value.h"

namespace quorvane::mcp::config {

// What the commands and the tools use when a limit or the port is not set.
inline constexpr std::uint64_t kDefaultMaxItems = 100;
inline constexpr std::uint64_t kDefaultMaxBytes = 262144;
inline constexpr std::uint16_t kDefaultPort = 48100;

struct McpServerConfig {
  bool enabled = false;
  std::string token;
  std::optional<std::uint64_t> max_items;
  std::optional<std::uint64_t> max_bytes;
  std::optional<std::uint16_t> port;
  std::optional<bool> start_mcp_at_boot;  // none when the stored value can't be read

  bool operator==(const McpServerConfig&) const = default;
};

// The record read from the stored value; the default record for an absent, mistyped or
// unreadable one. Never fails.
McpServerConfig config_from_store(const std::optional<common::json::Value>& stored);

}  // namespace quorvane::mcp::config
