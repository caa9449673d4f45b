// The assistant tool server's way into store.json: the state store's shared handle, so both
// see one store in memory. Fails with "Failed to load store: {}".
#pragma once

#include <memory>

#include "common/result.h"
#include "src/commands/storage/state_store.h"
#include "src/lib/kv_store.h"

namespace quorvane::commands::mcp {

inline common::Result<std::shared_ptr<lib::KvStore>> open_store(const lib::AppHandle& app) {
  return storage::get_store(app);
}

}  // namespace quorvane::commands::mcp
