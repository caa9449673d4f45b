/*
 * Keeps JSON objects in memory as shared stores and writes them back whole. KvStore::open finds or
 * makes the store for a path and fills it through reload, which relies on read_store_file. The
 * accessors then work on data_ under mu_, and the ones that change it raise version_. save copies
 * text and version under mu_, releases it, and writes under save_mu_ through
 * write_file_atomically, so slow file work does not hold up readers and the version tells which
 * copy is newer.
 */
#include "src/lib/kv_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "common/json/record.h"
#include "common/json/writer.h"
#include "src/lib/file_io.h"

namespace quorvane::lib {

using nlohmann::json;

common::Result<json> read_store_file(const std::filesystem::path& path) {
  auto bytes = read_whole_file(path.c_str());
  if (!bytes) {
    // Only a file that does not exist counts as empty; other read errors are returned, so an
    // unreadable file is not mistaken for a new store.
    if (bytes.error() == ENOENT) return json::object();
    return common::Err{"cannot read " + path.string() + ": " + std::strerror(bytes.error())};
  }
  std::string text = std::move(bytes).value();
  // The project's reader keeps numbers no double holds as their digits; the writer below
  // writes them back the same way.
  auto parsed = common::json::parse(text);
  if (!parsed) return common::Err{path.string() + " is not valid JSON"};
  json doc = std::move(parsed).value();
  // Valid JSON such as [1,2] is refused too, because the store's methods look up and erase by key.
  if (!doc.is_object()) return common::Err{path.string() + " does not hold a JSON object"};
  return doc;
}

common::Result<void> write_file_atomically(const std::filesystem::path& path, const std::string& text) {
  std::error_code ec;
  // The error code is not read here: if the folder is still missing, the write below fails and
  // reports it.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  const std::string tmp = path.string() + ".tmp";
  auto written = write_private_file(path.string(), tmp, text);
  if (written) return {};
  const FileWriteFailure& f = written.error();
  if (f.step == FileWriteFailure::Step::Rename) {
    return common::Err{"cannot replace " + path.string() + ": " + std::strerror(f.error)};
  }
  return common::Err{"cannot write " + tmp + ": " + std::strerror(f.error)};
}

common::Result<std::shared_ptr<KvStore>> KvStore::open(const std::filesystem::path& path) {
  static std::mutex registry_mu;
  static std::map<std::string, std::weak_ptr<KvStore>> registry;
  std::error_code ec;
  // Resolves dots and links in the part of the path that exists and accepts a missing rest, so
  // "d/./store.json" and "d/store.json" share one key even before the file is created.
  std::filesystem::path key = std::filesystem::weakly_canonical(std::filesystem::absolute(path), ec);
  if (ec) key = std::filesystem::absolute(path);
  // Held through the load as well, so two threads opening the same file at once cannot each build
  // a store.
  std::lock_guard<std::mutex> lock(registry_mu);
  if (auto it = registry.find(key.string()); it != registry.end()) {
    // The registry holds weak pointers: an entry whose store has been released fails to lock, and
    // a freshly loaded store takes its place below.
    if (auto existing = it->second.lock()) return existing;
  }
  auto store = std::make_shared<KvStore>(key);
  // A store that fails to load is not registered, so the next open reads the file again.
  if (auto r = store->reload(); !r) return common::Err{r.error()};
  registry[key.string()] = store;
  return store;
}

std::optional<json> KvStore::get(const std::string& key) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  return *it;
}

void KvStore::set(const std::string& key, json value) {
  std::lock_guard<std::mutex> lock(mu_);
  data_[key] = std::move(value);
  ++version_;
}

bool KvStore::has(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mu_);
  return data_.contains(key);
}

bool KvStore::remove(const std::string& key) {
  std::lock_guard<std::mutex> lock(mu_);
  bool had = data_.erase(key) > 0;
  if (had) ++version_;
  return had;
}

std::vector<std::string> KvStore::keys() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> out;
  for (auto it = data_.begin(); it != data_.end(); ++it) out.push_back(it.key());
  return out;
}

std::vector<json> KvStore::values() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<json> out;
  for (const json& v : data_) out.push_back(v);
  return out;
}

std::vector<std::pair<std::string, json>> KvStore::entries() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::pair<std::string, json>> out;
  for (auto it = data_.begin(); it != data_.end(); ++it) out.emplace_back(it.key(), it.value());
  return out;
}

size_t KvStore::length() const {
  std::lock_guard<std::mutex> lock(mu_);
  return data_.size();
}

void KvStore::clear() {
  std::lock_guard<std::mutex> lock(mu_);
  data_ = json::object();
  ++version_;
}

void KvStore::update(const std::function<void(json& object)>& fn) {
  std::lock_guard<std::mutex> lock(mu_);
  // Runs with mu_ held, and the mutex is not recursive, so fn must not call this store's methods.
  fn(data_);
  // Whatever the function did, the store stays an object.
  if (!data_.is_object()) data_ = json::object();
  ++version_;
}

void KvStore::read(const std::string& key, const std::function<void(const json*)>& fn) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = data_.find(key);
  // The pointer refers into data_ and is good only during the call; fn must copy what it wants to
  // keep.
  fn(it == data_.end() ? nullptr : &*it);
}

json KvStore::snapshot() const {
  std::lock_guard<std::mutex> lock(mu_);
  return data_;
}

common::Status KvStore::save() {
  std::string text;
  uint64_t version;
  {
    // Text and version are taken under one lock so that they describe the same state. If one save
    // copies version 3 and another copies and writes version 4 first, the earlier one finds 3 < 4
    // below and leaves the file alone.
    std::lock_guard<std::mutex> lock(mu_);
    text = common::json::to_string_pretty(data_);
    version = version_;
  }
  std::lock_guard<std::mutex> lock(save_mu_);
  // A save that took its copy earlier than the last written one has nothing newer to write.
  if (saved_once_ && version < saved_version_) return {};
  if (auto r = write_file_atomically(path_, text); !r) return r;
  saved_version_ = version;
  saved_once_ = true;
  return {};
}

common::Result<void> KvStore::reload() {
  auto doc = read_store_file(path_);
  if (!doc) return common::Err{doc.error()};
  // Taken only after the file was read and parsed, so a failed reload leaves data_ and version_
  // untouched.
  std::lock_guard<std::mutex> lock(mu_);
  data_ = std::move(*doc);
  ++version_;
  return {};
}

}  // namespace quorvane::lib
