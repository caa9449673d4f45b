// Operation bodies as the wire server hands them on: prevalidation of the generic value,
// the operation's record reader, and the operation itself on the fixture database. The
// input is the operation name, a line break, then the body. The answer is a JSON body or an
// error with a type and a JSON body; an internal error is a finding.
#include "fuzz/engine_fixture.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = quorvane::fuzz::as_text(data, size);
  size_t cut = input.find('\n');
  if (cut == std::string_view::npos || cut > 64) return 0;
  auto db = quorvane::fuzz::fixture_database();
  quorvane::fuzz::dispatch_checked(db, input.substr(0, cut), input.substr(cut + 1));
  return 0;
}
