#include "src/mcp/args.h"

#include "common/json/unexpected.h"
#include "common/json/value_reader.h"
#include "src/dynamo/service.h"

namespace quorvane::mcp::data {

std::string arguments_not_an_object(const Value& arguments, std::string_view record_name) {
  return common::json::invalid_type_text(common::json::ValueReader::unexpected_of(arguments),
                                         "struct " + std::string(record_name));
}

RpcError invalid_parameters(std::string_view reader_text) {
  return RpcError{kInvalidParams, dynamo::fill(kDeserializeFailed, {reader_text})};
}

}  // namespace quorvane::mcp::data
