// The attribute-value reader of request bodies: one value or an item, read from JSON text
// by the service's rules. What reads writes back to text that reads as the same value, and
// that text is stable. Text taken as already written reads as an item that writes it back.
#include <string>

#include "engine/types/attribute_value.h"
#include "fuzz/fuzz_support.h"

using namespace tessaloy::types;
using quorvane::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = quorvane::fuzz::as_text(data, size);

  if (auto v = attribute_value_from_json_text(text)) {
    std::string json = v->to_json();
    auto again = attribute_value_from_json_text(json);
    require(again.ok(), "a written value does not read", json);
    require(*again == *v, "a written value reads as another", json);
    require(again->to_json() == json, "writing a value is not stable", json);
    (void)v->size();
    (void)v->to_key_string();
    (void)v->debug_text();
  } else {
    require(!v.error().empty(), "a value failure without a text", text);
  }

  auto item = item_from_json_text(text);
  if (item) {
    std::string json = item_to_json(*item);
    auto again = item_from_json_text(json);
    require(again.ok(), "a written item does not read", json);
    require(items_equal(*again, *item), "a written item reads as another", json);
    (void)item_size(*item);
  } else {
    require(!item.error().empty(), "an item failure without a text", text);
  }

  if (auto size = written_item_size(text)) {
    require(item.ok(), "text taken as written does not read", text);
    require(item_to_json(*item) == text, "text taken as written writes back otherwise", text);
    require(item_size(*item) == *size, "text taken as written has another size", text);
  }
  return 0;
}
