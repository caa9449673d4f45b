/*
 * Reads and changes the global state and the per-profile states held in the key-value store. The
 * getters return copies and fall back to defaults; the save functions put the new value into the
 * store and then write the file. The locked functions join these into one sequence: lock, open,
 * copy out, change the copy, save. An error before the save step therefore leaves the stored state
 * untouched.
 */
#include "src/commands/storage/state_store.h"

#include <utility>

#include "src/lib/app_handle.h"

namespace quorvane::commands::storage {

// Held while a `change` callback runs, so a callback must not call a function here that locks it
// again.
std::mutex PROFILE_STATE_LOCK;

Value default_global_state() {
  Value v = Value::object();
  v["awsProfile"] = nullptr;
  v["scanLimit"] = 500;
  return v;
}

Value get_global_state(lib::KvStore& store) {
  auto v = store.get(std::string(kGlobalKey));
  if (v && v->is_object()) return std::move(*v);
  return default_global_state();
}

common::Status save_global_state(lib::KvStore& store, Value global) {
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
    // The member is returned even if it is no object, so callers have to check the type before
    // they index into it.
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

Value get_profile_state(lib::KvStore& store, const std::string& profile) {
  Value state;
  store.read(std::string(kProfilesKey), [&](const Value* profiles) {
    state = profiles ? profile_in(*profiles, profile) : default_profile_state();
  });
  return state;
}

common::Status save_profile_state(lib::KvStore& store, const std::string& profile,
                                  Value state) {
  // In place: the other profiles' states are not copied.
  store.update([&](Value& object) {
    // Must be an object before the profile is set in it; a wrong type is replaced here, which
    // drops its old content.
    Value& profiles = object[std::string(kProfilesKey)];
    if (!profiles.is_object()) profiles = Value::object();
    // Moves the captured state out, so the callback can fill the member only once.
    profiles[profile] = std::move(state);
  });
  // The store already holds the new state at this point; a failed save is reported, and nothing
  // here takes the change back.
  if (auto r = store.save(); !r) return common::Err{save_failed_text(r.error())};
  return {};
}

common::Result<Value> update_profile_state(const lib::AppHandle& app, const std::string& profile,
                                           const ProfileChange& change) {
  std::lock_guard lock(PROFILE_STATE_LOCK);
  auto store = QV_TRY(get_store(app));
  // Checked after the store is opened, so a load failure is reported ahead of an empty profile.
  if (profile.empty()) return common::Err{std::string(kProfileRequired)};
  Value state = get_profile_state(*store, profile);
  // The state may be of any type here, so the change itself has to refuse what it cannot use, as
  // the recent-document operations do.
  Value result = QV_TRY(change(state));
  QV_TRY(save_profile_state(*store, profile, std::move(state)));
  return result;
}

common::Result<Value> apply_to_profile(const Value& profiles, const std::string& profile,
                                       const ProfileChange& change) {
  if (profile.empty()) return common::Err{std::string(kProfileRequired)};
  Value state = profile_in(profiles, profile);
  // Only a failure of the change matters; its result is dropped, because the answer is the new
  // "profiles" object.
  QV_TRY(change(state));
  return with_profile(profiles, profile, std::move(state));
}

common::Result<Value> write_profile(const lib::AppHandle& app, const std::string& profile,
                                    const ProfileChange& change) {
  std::lock_guard lock(PROFILE_STATE_LOCK);
  auto store = QV_TRY(get_store(app));
  Value state = get_profile_state(*store, profile);
  // Checked before the change runs, so the setters can index into the state without a type check
  // of their own.
  if (!state.is_object()) return common::Err{std::string(kInvalidProfileState)};
  Value result = QV_TRY(change(state));
  QV_TRY(save_profile_state(*store, profile, std::move(state)));
  return result;
}

common::Status write_global(const lib::AppHandle& app, const std::function<void(Value&)>& change) {
  std::lock_guard lock(PROFILE_STATE_LOCK);
  auto store = QV_TRY(get_store(app));
  Value global = get_global_state(*store);
  // The change cannot fail and always gets an object, since a malformed "global" has been read as
  // the defaults.
  change(global);
  return save_global_state(*store, std::move(global));
}

}  // namespace quorvane::commands::storage
