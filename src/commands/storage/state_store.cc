#include "src/commands/storage/state_store.h"

#include <map>
#include <utility>

#include "src/lib/app_handle.h"

namespace quorvane::commands::storage {

namespace {

constexpr std::string_view kLoadFailed = "Failed to load store: ";
constexpr std::string_view kSaveFailed = "Failed to save: ";

// Keeps the stores that commands opened alive for as long as the application's services
// live, so a value that failed to save stays in memory for the next command and the file
// is read only at the first open. Registered on first use.
class OpenStores {
 public:
  common::Result<std::shared_ptr<lib::KvStore>> open(const std::filesystem::path& path) {
    std::lock_guard lock(mu_);
    if (auto it = stores_.find(path); it != stores_.end()) return it->second;
    auto store = lib::KvStore::open(path);
    if (!store) return common::Err{std::move(store).error()};
    stores_.emplace(path, *store);
    return std::move(store).value();
  }

 private:
  std::mutex mu_;
  std::map<std::filesystem::path, std::shared_ptr<lib::KvStore>> stores_;
};

OpenStores& open_stores(lib::Services& services) {
  if (auto* s = services.find<OpenStores>()) return *s;
  services.put(std::make_shared<OpenStores>());  // refused when another thread was first
  return *services.find<OpenStores>();
}

}  // namespace

std::mutex PROFILE_STATE_LOCK;

std::string load_failed_text(std::string_view cause) {
  return std::string(kLoadFailed) + std::string(cause);
}

std::string save_failed_text(std::string_view cause) {
  return std::string(kSaveFailed) + std::string(cause);
}

common::Result<std::shared_ptr<lib::KvStore>> get_store(const lib::AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return common::Err{load_failed_text(dir.error())};
  auto store = open_stores(app.services()).open(*dir / kStoreFileName);
  if (!store) return common::Err{load_failed_text(store.error())};
  return std::move(store).value();
}

Value default_global_state() {
  Value v = Value::object();
  v["awsProfile"] = nullptr;
  v["scanLimit"] = 500;
  return v;
}

Value get_global_state(lib::KeyValueStore& store) {
  auto v = store.get(std::string(kGlobalKey));
  if (v && v->is_object()) return std::move(*v);
  return default_global_state();
}

common::Status save_global_state(lib::KeyValueStore& store, Value global) {
  store.set(std::string(kGlobalKey), std::move(global));
  if (auto r = store.save(); !r) return common::Err{save_failed_text(r.error())};
  return {};
}

Value default_profile_state() {
  Value v = Value::object();
  v["recentTables"] = Value::array();
  v["columnPreferences"] = Value::object();
  v["recentDocuments"] = Value::object();
  v["pendingDocuments"] = Value::array();
  v["columnSets"] = Value::object();
  return v;
}

namespace {

// The profile's state inside a "profiles" value: its member, or the default.
Value profile_in(const Value& profiles, const std::string& profile) {
  if (profiles.is_object()) {
    if (auto it = profiles.find(profile); it != profiles.end()) return *it;
  }
  return default_profile_state();
}

Value with_profile(const Value& profiles, const std::string& profile, Value state) {
  Value out = profiles.is_object() ? profiles : Value::object();
  out[profile] = std::move(state);
  return out;
}

}  // namespace

Value get_profile_state(lib::KeyValueStore& store, const std::string& profile) {
  auto profiles = store.get(std::string(kProfilesKey));
  return profiles ? profile_in(*profiles, profile) : default_profile_state();
}

common::Status save_profile_state(lib::KeyValueStore& store, const std::string& profile,
                                  Value state) {
  auto profiles = store.get(std::string(kProfilesKey));
  store.set(std::string(kProfilesKey),
            with_profile(profiles ? *profiles : Value(), profile, std::move(state)));
  if (auto r = store.save(); !r) return common::Err{save_failed_text(r.error())};
  return {};
}

common::Result<Value> update_profile_state(const lib::AppHandle& app, const std::string& profile,
                                           const ProfileChange& change) {
  std::lock_guard lock(PROFILE_STATE_LOCK);
  auto store = QV_TRY(get_store(app));
  if (profile.empty()) return common::Err{std::string(kProfileRequired)};
  Value state = get_profile_state(*store, profile);
  Value result = QV_TRY(change(state));
  QV_TRY(save_profile_state(*store, profile, std::move(state)));
  return result;
}

common::Result<Value> apply_to_profile(const Value& profiles, const std::string& profile,
                                       const ProfileChange& change) {
  if (profile.empty()) return common::Err{std::string(kProfileRequired)};
  Value state = profile_in(profiles, profile);
  QV_TRY(change(state));
  return with_profile(profiles, profile, std::move(state));
}

common::Result<Value> write_profile(const lib::AppHandle& app, const std::string& profile,
                                    const ProfileChange& change) {
  std::lock_guard lock(PROFILE_STATE_LOCK);
  auto store = QV_TRY(get_store(app));
  Value state = get_profile_state(*store, profile);
  if (!state.is_object()) return common::Err{std::string(kInvalidProfileState)};
  Value result = QV_TRY(change(state));
  QV_TRY(save_profile_state(*store, profile, std::move(state)));
  return result;
}

common::Status write_global(const lib::AppHandle& app, const std::function<void(Value&)>& change) {
  std::lock_guard lock(PROFILE_STATE_LOCK);
  auto store = QV_TRY(get_store(app));
  Value global = get_global_state(*store);
  change(global);
  return save_global_state(*store, std::move(global));
}

}  // namespace quorvane::commands::storage
