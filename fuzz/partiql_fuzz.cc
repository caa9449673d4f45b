// The PartiQL tokenizer and statement parser: a statement reads as a record or one failure
// text; parsing is a pure function of the text.
#include "engine/partiql/parser.h"
#include "fuzz/fuzz_support.h"

using quorvane::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = quorvane::fuzz::as_text(data, size);
  auto first = tessaloy::partiql::parser::parse(text);
  if (!first) {
    require(!first.error().empty(), "a failure without a text", text);
    return 0;
  }
  auto second = tessaloy::partiql::parser::parse(text);
  require(second.ok() && *second == *first, "the same statement parses two ways", text);
  return 0;
}
