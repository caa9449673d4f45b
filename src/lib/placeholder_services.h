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

}  // namespace quorvane::lib
