// The key-value store file (`store.json`): one JSON object whose top-level members the
// areas share ("global", "profiles", "localDatabases", "mcpServer", ...). Openers of the
// same file share one object in memory; `save` writes the whole object.
//
// Thread safety: every member may be called from any thread; each call is atomic on its
// own, read-modify-write sequences need the caller's lock.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace quorvane::lib {

class KeyValueStore {
 public:
  virtual ~KeyValueStore() = default;
  virtual std::optional<nlohmann::json> get(const std::string& key) = 0;  // a copy
  virtual void set(const std::string& key, nlohmann::json value) = 0;
  virtual common::Status save() = 0;
};

// Opens a store by its file name inside the application data directory.
using StoreOpener =
    std::function<common::Result<std::shared_ptr<KeyValueStore>>(const std::filesystem::path&)>;

// A store kept in a JSON file: a missing file is an empty store; a file that is not a JSON
// object cannot be opened.
common::Result<std::shared_ptr<KeyValueStore>> open_json_file_store(
    const std::filesystem::path& path);

}  // namespace quorvane::lib
