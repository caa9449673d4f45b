#include "engine/server/dispatch.h"

#include <array>
#include <exception>
#include <type_traits>
#include <utility>

#include "common/json/record.h"
#include "engine/database_records.h"
#include "engine/server/codec.h"
#include "engine/server/prevalidate.h"
#include "engine/server/wire_texts.h"

namespace tessaloy::server {

namespace {

using errors::TessaloyError;

// Decodes the body into the request record, runs the engine method and encodes the answer.
using Handler = errors::Result<std::string> (*)(Database& db, std::string_view body);

// The answer body of operations that return no record.
constexpr std::string_view kEmptyResponseBody = "{}";

template <class T>
concept Readable =
    HasOwnReader<T> || requires(common::json::TextReader& r) { common::json::Deserialize<T>::read(r); };
template <class T>
concept Writable =
    HasOwnWriter<T> || requires(std::string& out, const T& v) { common::json::Serialize<T>::write(out, v); };

// A record that has no reader yet is the empty placeholder of an operation still to be
// built; it carries nothing to decode, and the facade answers it as not implemented.
template <class Req>
errors::Result<Req> decode(std::string_view body) {
  if constexpr (Readable<Req>) {
    return deserialize<Req>(body);
  } else {
    static_assert(std::is_empty_v<Req>, "a request record with members needs its JSON reader");
    return Req{};
  }
}

template <class Resp>
errors::Result<std::string> encode(const Resp& response) {
  if constexpr (Writable<Resp>) {
    return serialize(response);
  } else {
    static_assert(std::is_empty_v<Resp>, "a response record with members needs its JSON writer");
    return std::string(kEmptyResponseBody);
  }
}

// An operation whose engine method returns a response record.
template <class Req, class Resp, errors::Result<Resp> (Database::*Method)(Req)>
errors::Result<std::string> run(Database& db, std::string_view body) {
  auto request = decode<Req>(body);
  if (!request) return common::Err{std::move(request).error()};
  auto response = (db.*Method)(std::move(request).value());
  if (!response) return common::Err{std::move(response).error()};
  return encode(response.value());
}

// An operation whose engine method answers with the body's text itself.
template <class Req, errors::Result<std::string> (Database::*Method)(Req)>
errors::Result<std::string> run_text(Database& db, std::string_view body) {
  auto request = decode<Req>(body);
  if (!request) return common::Err{std::move(request).error()};
  return (db.*Method)(std::move(request).value());
}

// An operation whose success carries no content: the body is "{}" (TagResource, whose
// response record has no members, and UntagResource, which returns none).
template <class Req, class Result, Result (Database::*Method)(Req)>
errors::Result<std::string> run_no_content(Database& db, std::string_view body) {
  auto request = decode<Req>(body);
  if (!request) return common::Err{std::move(request).error()};
  auto status = (db.*Method)(std::move(request).value());
  if (!status) return common::Err{std::move(status).error()};
  return std::string(kEmptyResponseBody);
}

struct Operation {
  std::string_view name;
  Handler handler;
};

#define QV_OP(Name, method) \
  { #Name, &run<Name##Request, Name##Response, &Database::method> }

constexpr std::array<Operation, 27> kOperations = {{
    {"GetItem", &run_text<GetItemRequest, &Database::get_item_text>},
    QV_OP(PutItem, put_item),
    QV_OP(UpdateItem, update_item),
    QV_OP(DeleteItem, delete_item),
    QV_OP(BatchGetItem, batch_get_item),
    QV_OP(BatchWriteItem, batch_write_item),
    QV_OP(Query, query),
    QV_OP(Scan, scan),
    QV_OP(TransactWriteItems, transact_write_items),
    QV_OP(TransactGetItems, transact_get_items),
    QV_OP(ExecuteStatement, execute_statement),
    QV_OP(BatchExecuteStatement, batch_execute_statement),
    QV_OP(ExecuteTransaction, execute_transaction),
    QV_OP(CreateTable, create_table),
    QV_OP(UpdateTable, update_table),
    QV_OP(DeleteTable, delete_table),
    QV_OP(DescribeTable, describe_table),
    QV_OP(ListTables, list_tables),
    QV_OP(UpdateTimeToLive, update_time_to_live),
    QV_OP(DescribeTimeToLive, describe_time_to_live),
    {"TagResource",
     &run_no_content<TagResourceRequest, errors::Result<TagResourceResponse>, &Database::tag_resource>},
    {"UntagResource", &run_no_content<UntagResourceRequest, errors::Status, &Database::untag_resource>},
    QV_OP(ListTagsOfResource, list_tags_of_resource),
    QV_OP(ListStreams, list_streams),
    QV_OP(DescribeStream, describe_stream),
    QV_OP(GetShardIterator, get_shard_iterator),
    QV_OP(GetRecords, get_records),
}};

#undef QV_OP

const Operation* find_operation(std::string_view name) {
  for (const auto& op : kOperations)
    if (op.name == name) return &op;
  return nullptr;
}

}  // namespace

bool is_known_operation(std::string_view name) { return find_operation(name) != nullptr; }

errors::Result<std::string> dispatch(Database db, std::string_view operation, std::string_view body) {
  auto value = common::json::parse(body);
  if (!value) return common::Err{TessaloyError::serialization(value.error().to_string())};
  return dispatch(std::move(db), operation, body, std::move(value).value());
}

errors::Result<std::string> dispatch(Database db, std::string_view operation, std::string_view body,
                                     common::json::Value parsed) {
  {
    // The generic value lives only for the checks (the decoder reads the text again): a
    // large body's value is gone before the engine runs.
    const common::json::Value value = std::move(parsed);
    if (auto st = prevalidate(operation, value); !st) return common::Err{std::move(st).error()};
  }
  const Operation* op = find_operation(operation);
  if (!op)
    return common::Err{TessaloyError::serialization(std::string(wire_texts::kUnknownOperation))};
  try {
    return op->handler(db, body);
  } catch (const std::exception& e) {
    // A failure that escaped the engine (it poisons the database's lock on its way out)
    // still reaches the client as the service's internal error, not as a dropped request.
    return common::Err{TessaloyError::internal_server_error(e.what())};
  }
}

}  // namespace tessaloy::server
