#include "src/lib/key_value_store.h"

#include "src/lib/kv_store.h"

namespace quorvane::lib {

// The one store implementation is the shell's KvStore (shared object per file, saved
// through a temporary file and rename); this keeps start-up's injectable opener.
common::Result<std::shared_ptr<KeyValueStore>> open_json_file_store(
    const std::filesystem::path& path) {
  auto store = KvStore::open(path);
  if (!store) return common::Err{std::move(store).error()};
  return std::shared_ptr<KeyValueStore>(std::move(store).value());
}

}  // namespace quorvane::lib
