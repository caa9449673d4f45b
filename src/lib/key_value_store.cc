/*
 * Keeps a JSON store file as one in-memory object shared by its openers, and writes it back whole
 * on save. Opening first looks for a live object under the path and reads the file only when there
 * is none. After that get and set touch memory alone, so changes reach the disk only through save.
 */
#include "src/lib/key_value_store.h"

#include <fstream>
#include <map>
#include <sstream>

#include "common/json/record.h"
#include "common/json/writer.h"
#include "src/lib/os_error.h"

namespace quorvane::lib {

namespace {

class JsonFileStore : public KeyValueStore {
 public:
  JsonFileStore(std::filesystem::path path, nlohmann::json data)
      : path_(std::move(path)), data_(std::move(data)) {}

  std::optional<nlohmann::json> get(const std::string& key) override {
    std::lock_guard lock(mu_);
    auto it = data_.find(key);
    if (it == data_.end()) return std::nullopt;
    // Copied under the lock; a stored JSON null comes back as a value, not as nullopt.
    return *it;
  }

  void set(const std::string& key, nlohmann::json value) override {
    std::lock_guard lock(mu_);
    data_[key] = std::move(value);
  }

  common::Status save() override {
    std::string text;
    {
      std::lock_guard lock(mu_);
      // Turned into text under the lock, so get and set need not wait for the disk; a set made
      // after this point is left for the next save.
      text = common::json::to_string(data_);
    }
    std::error_code ec;
    std::filesystem::create_directories(path_.parent_path(), ec);
    if (ec) return common::Err{os_error_text(ec)};
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    if (!out) return common::Err{os_error_text(errno)};
    out << text;
    // Closing flushes the stream's buffer, so a write that fails only then is caught by the check
    // below.
    out.close();
    if (!out) return common::Err{os_error_text(errno)};
    return {};
  }

 private:
  std::filesystem::path path_;
  std::mutex mu_;
  nlohmann::json data_;
};

// One object per file for the whole process, as every opener of a file shares it.
std::mutex g_open_mu;
// Weak, so a store ends with its last holder, unsaved changes included; the next open reads the
// file and replaces the expired entry.
std::map<std::filesystem::path, std::weak_ptr<KeyValueStore>> g_open;

}  // namespace

common::Result<std::shared_ptr<KeyValueStore>> open_json_file_store(
    const std::filesystem::path& path) {
  // Held through the read and parse, so two first openers cannot each build a store.
  std::lock_guard lock(g_open_mu);
  if (auto it = g_open.find(path); it != g_open.end()) {
    if (auto s = it->second.lock()) return s;
  }
  nlohmann::json data = nlohmann::json::object();
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return common::Err{os_error_text(errno)};
    std::ostringstream buf;
    buf << in.rdbuf();
    auto parsed = common::json::parse(buf.str());
    if (!parsed) return common::Err{parsed.error().to_string()};
    if (!parsed->is_object()) {
      return common::Err{"the store file " + path.string() + " does not hold a JSON object"};
    }
    data = std::move(parsed).value();
  }
  auto store = std::make_shared<JsonFileStore>(path, std::move(data));
  g_open[path] = store;
  return std::shared_ptr<KeyValueStore>(store);
}

}  // namespace quorvane::lib
