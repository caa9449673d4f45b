// Operation bodies as the wire server hands them on: prevalidation of the generic value,
// the operation's record reader, and the operation itself on the fixture database. The
// input is the operation name, a line break, then the body. The answer is a JSON body or an
// error with a type and a JSON body; an internal error is a finding. Where the body passes
// the checks at a glance, the whole tree must pass them too; a GetItem answered as text must
// be the typed answer written out.
#include "engine/database.h"
#include "engine/server/codec.h"
#include "engine/server/prevalidate.h"
#include "fuzz/engine_fixture.h"
#include "fuzz/fuzz_support.h"

using quorvane::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = quorvane::fuzz::as_text(data, size);
  size_t cut = input.find('\n');
  if (cut == std::string_view::npos || cut > 64) return 0;
  std::string_view operation = input.substr(0, cut);
  std::string_view body = input.substr(cut + 1);
  if (tessaloy::server::plainly_passes(body)) {
    auto whole = common::json::parse(body);
    require(whole.ok(), "a body passed at a glance does not parse", body);
    require(tessaloy::server::prevalidate(operation, *whole).ok(), "a body passed at a glance fails a check", body);
  }
  auto db = quorvane::fuzz::fixture_database();
  if (operation == "GetItem") {
    if (auto request = tessaloy::server::deserialize<tessaloy::GetItemRequest>(body)) {
      auto typed = db.get_item(*request);
      auto text = db.get_item_text(*request);
      require(typed.ok() == text.ok(), "GetItem as text fails otherwise", body);
      if (typed) require(tessaloy::GetItemResponse::serialize(*typed) == *text, "GetItem as text differs", *text);
    }
  }
  quorvane::fuzz::dispatch_checked(db, operation, body);
  return 0;
}
