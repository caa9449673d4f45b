#include "engine/server/dispatch.h"

#include <array>
#include <utility>

#include "common/json/record.h"
#include "engine/server/codec.h"
#include "engine/server/prevalidate.h"

namespace tessaloy::server {

namespace {

using errors::TessaloyError;

// Decodes the body into the request record, runs the engine method and encodes the answer.
using Handler = errors::Result<std::string> (*)(Database& db, std::string_view body);

constexpr std::string_view kUnknownOperationMessage = "UnknownOperationException";
// The answer body of operations that return no record.
constexpr std::string_view kEmptyResponseBody = "{}";

// An operation whose engine method returns a response record.
template <class Req, class Resp, errors::Result<Resp> (Database::*Method)(Req)>
errors::Result<std::string> run(Database& db, std::string_view body) {
  auto request = deserialize<Req>(body);
  if (!request) return common::Err{std::move(request).error()};
  auto response = (db.*Method)(std::move(request).value());
  if (!response) return common::Err{std::move(response).error()};
  return serialize(response.value());
}

// An operation whose success carries no content: the body is "{}".
template <class Req, class Resp, Resp (Database::*Method)(Req)>
errors::Result<std::string> run_no_content(Database& db, std::string_view body) {
  auto request = deserialize<Req>(body);
  if (!request) return common::Err{std::move(request).error()};
  auto status = (db.*Method)(std::move(request).value());
  if (!status) return common::Err{std::move(status).error()};
  return std::string(kEmptyResponseBody);
}

struct Operation {
  std::string_view name;
  Handler handler;  // nullptr: not wired to the engine yet
};

// One row per operation; wiring an operation is replacing its nullptr, e.g.
//   {"ListTables", &run<ListTablesRequest, ListTablesResponse, &Database::list_tables>},
//   {"TagResource", &run_no_content<TagResourceRequest, errors::Result<TagResourceResponse>,
//                                   &Database::tag_resource>},
constexpr std::array<Operation, 27> kOperations = {{
    {"GetItem", nullptr},
    {"PutItem", nullptr},
    {"UpdateItem", nullptr},
    {"DeleteItem", nullptr},
    {"BatchGetItem", nullptr},
    {"BatchWriteItem", nullptr},
    {"Query", nullptr},
    {"Scan", nullptr},
    {"TransactWriteItems", nullptr},
    {"TransactGetItems", nullptr},
    {"ExecuteStatement", nullptr},
    {"BatchExecuteStatement", nullptr},
    {"ExecuteTransaction", nullptr},
    {"CreateTable", nullptr},
    {"UpdateTable", nullptr},
    {"DeleteTable", nullptr},
    {"DescribeTable", nullptr},
    {"ListTables", nullptr},
    {"UpdateTimeToLive", nullptr},
    {"DescribeTimeToLive", nullptr},
    {"TagResource", nullptr},
    {"UntagResource", nullptr},
    {"ListTagsOfResource", nullptr},
    {"ListStreams", nullptr},
    {"DescribeStream", nullptr},
    {"GetShardIterator", nullptr},
    {"GetRecords", nullptr},
}};

const Operation* find_operation(std::string_view name) {
  for (const auto& op : kOperations)
    if (op.name == name) return &op;
  return nullptr;
}

}  // namespace

bool is_known_operation(std::string_view name) { return find_operation(name) != nullptr; }

bool has_engine_handler(std::string_view operation) {
  const Operation* op = find_operation(operation);
  return op && op->handler;
}

errors::Result<std::string> dispatch(Database db, std::string_view operation, std::string_view body) {
  {
    // The generic value lives only for the checks; the decoder reads the text again.
    auto value = common::json::parse(body);
    if (!value) return common::Err{TessaloyError::serialization(value.error().to_string())};
    if (auto st = prevalidate(operation, value.value()); !st) return common::Err{std::move(st).error()};
  }
  const Operation* op = find_operation(operation);
  if (!op || !op->handler)
    return common::Err{TessaloyError::serialization(std::string(kUnknownOperationMessage))};
  return op->handler(db, body);
}

}  // namespace tessaloy::server
