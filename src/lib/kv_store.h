// The key-value store file (`store.json`): one JSON object per file, held in memory and shared
// by everyone who opens the same file, written whole through a temporary sibling and a rename.
//
// Changes stay in memory until `save`; callers that change the store save after the change.
// Thread safety: every method may be called from any thread. One mutex guards the object; file
// writes happen outside it, and a save never replaces a newer saved state with an older one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "src/lib/key_value_store.h"

namespace quorvane::lib {

// Also usable wherever a `KeyValueStore` is expected (start-up's store opener).
class KvStore : public KeyValueStore {
 public:
  // The one store of this file: the same object for every caller while anyone holds it. A
  // missing file is an empty store; a file that is not a JSON object cannot be opened.
  static common::Result<std::shared_ptr<KvStore>> open(const std::filesystem::path& path);

  const std::filesystem::path& path() const { return path_; }

  std::optional<nlohmann::json> get(const std::string& key) override;
  void set(const std::string& key, nlohmann::json value) override;
  bool has(const std::string& key) const;
  bool remove(const std::string& key);  // true when the key was there
  std::vector<std::string> keys() const;
  std::vector<nlohmann::json> values() const;
  std::vector<std::pair<std::string, nlohmann::json>> entries() const;
  size_t length() const;
  void clear();

  // Reads and changes the whole object under the store's lock (read-modify-write).
  void update(const std::function<void(nlohmann::json& object)>& fn);
  // Shows `fn` the value of `key` (nullptr when absent) under the store's lock, so a reader
  // of one part of a large value need not copy all of it. `fn` must not call the store.
  void read(const std::string& key, const std::function<void(const nlohmann::json*)>& fn) const;
  nlohmann::json snapshot() const;

  // Writes the object, pretty-printed, to `<file>.tmp` and renames it over the file.
  common::Status save() override;
  // Replaces the object with the file's content (an empty object when the file is missing).
  common::Result<void> reload();

  explicit KvStore(std::filesystem::path path) : path_(std::move(path)) {}

 private:
  const std::filesystem::path path_;
  mutable std::mutex mu_;
  nlohmann::json data_ = nlohmann::json::object();
  uint64_t version_ = 0;  // bumped by every change
  std::mutex save_mu_;
  uint64_t saved_version_ = 0;
  bool saved_once_ = false;
};

// Reads a store file: an object, or an empty object when the file does not exist.
common::Result<nlohmann::json> read_store_file(const std::filesystem::path& path);

// Writes text to `<path>.tmp` (made new, mode 0600), flushes it to disk and renames it over
// `path`; a failure leaves `path` as it was.
common::Result<void> write_file_atomically(const std::filesystem::path& path, const std::string& text);

}  // namespace quorvane::lib
