// The state store: the global state object ("global") and one profile state object per
// connection profile ("profiles") inside the key-value store file "store.json".
//
//   auto store = QV_TRY(get_store(app));
//   common::json::Value state = get_profile_state(*store, profile);      // never fails
//   QV_TRY(save_profile_state(*store, profile, std::move(state)));
//
// Reads never write: an absent or malformed "global" or "profiles" reads as the defaults,
// and a default reaches the file only with the write that saves it. Stored values come back
// exactly as stored (objects keep their members in byte order of the names).
//
// Every read-change-write of "global" or "profiles", and every single-key write, holds
// `PROFILE_STATE_LOCK` from before the store is opened until after the save. The lock is
// not re-entrant: nothing that holds it calls anything that takes it. Its holders block on
// file I/O, so commands take it only on the blocking pool (`Runtime::run_blocking`) and never
// across a co_await.
//
// Thread safety: every function may be called from any thread; the store's own operations
// are atomic, sequences of them need the lock as said above.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/json/value.h"
#include "common/result.h"
#include "src/lib/kv_store.h"
#include "src/lib/store_file.h"

namespace quorvane::lib {
class AppHandle;
}

namespace quorvane::commands::storage {

using common::json::Value;

// The store file itself, its names and its shared handle, are the program's (lib/store_file).
using lib::get_store;
using lib::kGlobalKey;
using lib::kProfilesKey;
using lib::kStoreFileName;
using lib::load_failed_text;
using lib::save_failed_text;

inline constexpr std::string_view kInvalidProfileState = "Invalid profile state structure";
inline constexpr std::string_view kProfileRequired = "A profile is required";

// Serialises every write of the state store (see above).
extern std::mutex PROFILE_STATE_LOCK;

// The stored "global" object, or {"awsProfile": null, "scanLimit": 500} when it is absent
// or not an object.
Value default_global_state();
Value get_global_state(lib::KvStore& store);
// Replaces "global" and saves; "Failed to save: {}" (the value stays in memory).
common::Status save_global_state(lib::KvStore& store, Value global);

// {"columnPreferences": {}, "columnSets": {}, "pendingDocuments": [], "recentDocuments": {},
//  "recentTables": []}
Value default_profile_state();
// The profile's stored value, whatever its type, or the default profile state. Copies only
// that profile's state out of the store.
Value get_profile_state(lib::KvStore& store, const std::string& profile);
// Sets the profile's member of "profiles" (dropping a "profiles" value that is not an
// object) and saves; "Failed to save: {}".
common::Status save_profile_state(lib::KvStore& store, const std::string& profile,
                                  Value state);

// A change of one profile state: changes the state in place and yields its result or an
// error text.
using ProfileChange = std::function<common::Result<Value>(Value& state)>;

// The locked update: takes `PROFILE_STATE_LOCK`, opens the store, runs `change` on the
// profile's state (stored or default) and saves it; answers the change's result. Fails with
// "Failed to load store: {}", "A profile is required" (empty profile; nothing written), the
// change's own error (nothing written) or "Failed to save: {}". Blocks on the file: call it
// on the blocking pool.
common::Result<Value> update_profile_state(const lib::AppHandle& app, const std::string& profile,
                                           const ProfileChange& change);

// The same change on a "profiles" value the caller holds (start-up migration): answers the
// new "profiles" object; touches no store and takes no lock.
common::Result<Value> apply_to_profile(const Value& profiles, const std::string& profile,
                                       const ProfileChange& change);

// The profile write that the profile setters share: under the lock, opens the store, reads
// the profile state, refuses a state that is not an object with "Invalid profile state
// structure", runs `change` and saves. Answers the change's result.
common::Result<Value> write_profile(const lib::AppHandle& app, const std::string& profile,
                                    const ProfileChange& change);

// The global write: under the lock, opens the store, reads "global", runs `change` on it and
// saves.
common::Status write_global(const lib::AppHandle& app, const std::function<void(Value&)>& change);

}  // namespace quorvane::commands::storage
