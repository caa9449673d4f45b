// The JSON layer's text reader, as every request body and settings file meets it: parse to
// a value; a value written back compactly and pretty reads again as the same value; the
// skipping reader accepts whatever the value reader accepts.
#include <string>

#include "common/json/record.h"
#include "common/json/text_reader.h"
#include "common/json/writer.h"
#include "fuzz/fuzz_support.h"

using quorvane::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = quorvane::fuzz::as_text(data, size);
  auto value = common::json::parse(text);

  common::json::TextReader skipper(text);
  auto skipped = skipper.skip_value();
  if (skipped) skipped = skipper.end();

  if (!value) {
    require(!value.error().to_string().empty(), "a failure without a text", text);
    return 0;
  }
  require(skipped.ok(), "skip_value refused a value that parses", text);

  std::string compact = common::json::to_string(*value);
  auto again = common::json::parse(compact);
  require(again.ok(), "the compact text of a value does not read", compact);
  require(*again == *value, "the compact text reads as another value", compact);
  require(common::json::to_string(*again) == compact, "writing is not stable", compact);

  auto pretty = common::json::parse(common::json::to_string_pretty(*value));
  require(pretty.ok() && *pretty == *value, "the pretty text reads as another value", compact);
  return 0;
}
