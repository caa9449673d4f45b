// The number reader: the service's checks, the canonical text and the sortable key text.
// A valid number's canonical text is valid again, its own canonical text, the exact decimal
// type's text, and sorts (45 characters, byte order) exactly where the decimal compares.
// The input is one or two number texts, split at the first line break.
#include <compare>
#include <optional>
#include <string>

#include "engine/types/decimal.h"
#include "engine/types/number.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace tessaloy::types;
using quorvane::fuzz::require;

struct Checked {
  std::string canonical;
  std::string sortable;
  Decimal value;
};

std::optional<Checked> check_one(std::string_view text) {
  (void)parse_number_parts(text);
  (void)validate_number_in_deser(text);
  if (!validate_dynamo_number(text)) return std::nullopt;

  Checked c;
  c.canonical = normalize_dynamo_number(text);
  require(validate_dynamo_number(c.canonical).ok(), "the canonical text of a valid number is invalid", text);
  require(normalize_dynamo_number(c.canonical) == c.canonical, "the canonical text is not canonical", text);
  c.sortable = normalize_number_for_sort(text);
  require(c.sortable.size() == 45, "a sortable text that is not 45 characters", text);
  require(normalize_number_for_sort(c.canonical) == c.sortable, "the canonical text sorts elsewhere", text);
  auto d = Decimal::parse(c.canonical);
  require(d.ok(), "the decimal type refuses a canonical number", c.canonical);
  require(d->to_plain_string() == c.canonical, "the decimal type writes another text", c.canonical);
  c.value = std::move(d).value();
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = quorvane::fuzz::as_text(data, size);
  size_t cut = input.find('\n');
  auto a = check_one(input.substr(0, cut));
  if (cut == std::string_view::npos) return 0;
  auto b = check_one(input.substr(cut + 1));
  if (!a || !b) return 0;
  auto by_value = a->value <=> b->value;
  int by_key = a->sortable.compare(b->sortable);
  require((by_value < 0) == (by_key < 0) && (by_value == 0) == (by_key == 0),
          "the sortable texts order two numbers unlike their values", input);
  return 0;
}
