// The program's store file, "store.json" in the application data directory: its name, the
// top-level members that more than one area reads, and the one shared handle on it.
//
//   auto store = QV_TRY(lib::get_store(app));   // "Failed to load store: {}"
//   auto profiles = store->get(std::string(lib::kProfilesKey));
//
// Each area owns the layout of its own members; only the names are shared here.
//
// Thread safety: get_store may be called from any thread; see kv_store.h for the store.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "src/lib/kv_store.h"

namespace quorvane::lib {

class AppHandle;

inline constexpr std::string_view kStoreFileName = "store.json";
inline constexpr std::string_view kGlobalKey = "global";
inline constexpr std::string_view kProfilesKey = "profiles";
inline constexpr std::string_view kLocalDatabasesKey = "localDatabases";
// A member of one profile's state (under "profiles"), not of the file itself.
inline constexpr std::string_view kSavedQueriesKey = "savedQueries";

// "Failed to load store: {}" and "Failed to save: {}" with the store's error text.
std::string load_failed_text(std::string_view cause);
std::string save_failed_text(std::string_view cause);

// The shared in-memory store of the file. Every call in the process gets the same store,
// read from the file at its first open; a missing file is an empty store. A file that is not
// a JSON object is refused and left as it is. Fails with "Failed to load store: {}".
common::Result<std::shared_ptr<KvStore>> get_store(const AppHandle& app);

}  // namespace quorvane::lib
