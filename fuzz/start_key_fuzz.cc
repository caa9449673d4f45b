// Exclusive start keys handed back by clients on paged Query and Scan: the reader of the raw
// key, then whole Scan and Query requests carrying it on the fixture's table and indexes.
// The first byte picks the operation and index; the rest is the key's JSON text.
#include <string>

#include "common/json/record.h"
#include "common/json/writer.h"
#include "engine/actions/start_key.h"
#include "fuzz/engine_fixture.h"
#include "fuzz/fuzz_support.h"

using quorvane::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  auto raw = common::json::parse(quorvane::fuzz::as_text(data + 1, size - 1));
  if (!raw) return 0;
  auto key = tessaloy::actions::start_key::parse_exclusive_start_key(*raw);
  if (!key) require(!key.error().message().empty(), "a start key failure without a text");

  static constexpr std::string_view kIndexes[] = {"", R"(,"IndexName":"lsi")", R"(,"IndexName":"gsi")"};
  std::string_view index = kIndexes[(data[0] >> 1) % 3];
  std::string esk = common::json::to_string(*raw);
  auto& db = quorvane::fuzz::shared_fixture();
  if (data[0] & 1) {
    std::string_view hash = index == kIndexes[2] ? "g" : "pk";
    std::string body = R"({"TableName":"tab","KeyConditionExpression":")" + std::string(hash) +
                       R"( = :p","ExpressionAttributeValues":{":p":{"S":"p"}},"Limit":1,"ExclusiveStartKey":)" +
                       esk + std::string(index) + "}";
    quorvane::fuzz::dispatch_checked(db, "Query", body);
  } else {
    std::string body = R"({"TableName":"tab","Limit":1,"ExclusiveStartKey":)" + esk + std::string(index) + "}";
    quorvane::fuzz::dispatch_checked(db, "Scan", body);
  }
  return 0;
}
