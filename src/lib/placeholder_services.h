// Stand-ins for the shared services whose areas are not built yet. Start-up creates each
// of them once, in its place in the order, and registers it, so the order, the managed-
// service lookups and the exit path are in place; each area replaces its stand-in with the
// real service (same name) and this header loses that class.
//
// Thread safety: as each comment says; the stand-ins hold no state beyond what is noted.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

struct sqlite3;

namespace quorvane::lib {

class AppHandle;
class KeyValueStore;

// The assistant tool server on 127.0.0.1 (MCP area); not running at start.
class McpServer {
 public:
  // At launch: starts the server when its stored settings say `startMcpAtBoot`, with the
  // stored token or a new one, and saves the settings as enabled after a successful start;
  // a failed start is dropped.
  void start_at_boot(KeyValueStore&) {}
  void stop() { stopped_ = true; }
  bool stopped() const { return stopped_; }

 private:
  std::atomic<bool> stopped_{false};
};

// What the access-pattern migration reports when it changed the store (saved queries area).
struct MigrationCounts {
  std::size_t converted = 0;
  std::size_t legacy = 0;
};

// The inputs the migration receives: a copy of one top-level member of the store, a writer
// that replaces one member in the store's memory, the time as RFC 3339 UTC with milliseconds
// and "Z" (taken once), and a v4 UUID generator (36 lower-case characters).
struct MigrationInputs {
  std::function<std::optional<nlohmann::json>(const std::string&)> read;
  std::function<void(const std::string&, nlohmann::json)> write;
  std::string now_rfc3339;
  std::function<std::string()> new_id;
};

// Migrates legacy access patterns into saved queries (saved queries area); nothing to report
// until that area lands.
inline std::optional<MigrationCounts> apply_startup_migration(const MigrationInputs&) {
  return std::nullopt;
}

}  // namespace quorvane::lib
