// The desktop program's key-value store file: opened from disk as start-up opens it. A file
// that opens is an object that saves and reopens as the same object.
#include "fuzz/fuzz_support.h"
#include "src/lib/kv_store.h"

using quorvane::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const quorvane::fuzz::ScratchFile file("store.json");
  std::string_view text = quorvane::fuzz::as_text(data, size);
  file.write(text);
  auto store = quorvane::lib::KvStore::open(file.path());
  if (!store) {
    require(!store.error().empty(), "a refusal without a text", text);
    return 0;
  }
  nlohmann::json before = (*store)->snapshot();
  require(before.is_object(), "a store that is not an object", text);
  (void)(*store)->keys();
  require((*store)->save().ok(), "a store that does not save", text);
  require((*store)->reload().ok(), "a saved store that does not reload", text);
  require((*store)->snapshot() == before, "a saved store reloads as another object", text);
  return 0;
}
