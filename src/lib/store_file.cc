#include "src/lib/store_file.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <utility>

#include "src/lib/app_handle.h"

namespace quorvane::lib {

namespace {

constexpr std::string_view kLoadFailed = "Failed to load store: ";
constexpr std::string_view kSaveFailed = "Failed to save: ";

// Keeps the stores that commands opened alive for as long as the application's services
// live, so a value that failed to save stays in memory for the next command and the file
// is read only at the first open. Registered on first use.
class OpenStores {
 public:
  common::Result<std::shared_ptr<KvStore>> open(const std::filesystem::path& path) {
    std::lock_guard lock(mu_);
    if (auto it = stores_.find(path); it != stores_.end()) return it->second;
    auto store = KvStore::open(path);
    if (!store) return common::Err{std::move(store).error()};
    stores_.emplace(path, *store);
    return std::move(store).value();
  }

 private:
  std::mutex mu_;
  std::map<std::filesystem::path, std::shared_ptr<KvStore>> stores_;
};

OpenStores& open_stores(Services& services) {
  if (auto* s = services.find<OpenStores>()) return *s;
  services.put(std::make_shared<OpenStores>());  // refused when another thread was first
  return *services.find<OpenStores>();
}

}  // namespace

std::string load_failed_text(std::string_view cause) {
  return std::string(kLoadFailed) + std::string(cause);
}

std::string save_failed_text(std::string_view cause) {
  return std::string(kSaveFailed) + std::string(cause);
}

common::Result<std::shared_ptr<KvStore>> get_store(const AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return common::Err{load_failed_text(dir.error())};
  auto store = open_stores(app.services()).open(*dir / kStoreFileName);
  if (!store) return common::Err{load_failed_text(store.error())};
  return std::move(store).value();
}

}  // namespace quorvane::lib
