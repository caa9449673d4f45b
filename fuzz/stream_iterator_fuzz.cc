// Shard iterators handed back by clients: the decoder reads the record leniently (any key
// order, unknown keys, the array form), so what it accepts must encode to an iterator that
// reads back as the same record; whatever the text, GetRecords on the fixture answers
// records or one error, never a fault.
#include <string>

#include "engine/actions/streams/get_shard_iterator.h"
#include "fuzz/engine_fixture.h"
#include "fuzz/fuzz_support.h"

using namespace tessaloy::actions;
using quorvane::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = quorvane::fuzz::as_text(data, size);
  if (auto decoded = get_shard_iterator::decode_shard_iterator(text)) {
    std::string encoded =
        get_shard_iterator::encode_shard_iterator(decoded->table_name, decoded->shard_id, decoded->position);
    auto again = get_shard_iterator::decode_shard_iterator(encoded);
    require(again && *again == *decoded, "an accepted iterator does not survive a round trip", text);
  }

  auto& db = quorvane::fuzz::shared_fixture();
  get_records::GetRecordsRequest request;
  request.shard_iterator = std::string(text);
  auto records = db.get_records(std::move(request));
  if (!records) require(!records.error().wire_type().empty(), "an error without a type", text);
  return 0;
}
