// The request and response records of the engine operations that Database serves, named as
// the DynamoDB JSON 1.0 operations name them. They are declared here, empty, so that the
// facade has every entry point; each operation's module gives its records their members
// when the operation is built.
#pragma once

#include "engine/actions/create_table/request.h"
#include "engine/actions/delete_item/records.h"
#include "engine/actions/get_item/records.h"
#include "engine/actions/put_item/records.h"
#include "engine/actions/tags/records.h"
#include "engine/actions/update_item/records.h"
#include "engine/actions/ttl/records.h"

namespace tessaloy {

using actions::create_table::CreateTableRequest;
using actions::create_table::CreateTableResponse;
using actions::create_table::StreamSpecification;

#define TESSALOY_OPERATION_RECORDS(Op) \
  struct Op##Request {};               \
  struct Op##Response {};

TESSALOY_OPERATION_RECORDS(BatchGetItem)
TESSALOY_OPERATION_RECORDS(BatchWriteItem)
TESSALOY_OPERATION_RECORDS(Query)
TESSALOY_OPERATION_RECORDS(Scan)
TESSALOY_OPERATION_RECORDS(TransactGetItems)
TESSALOY_OPERATION_RECORDS(TransactWriteItems)
TESSALOY_OPERATION_RECORDS(ExecuteStatement)
TESSALOY_OPERATION_RECORDS(BatchExecuteStatement)
TESSALOY_OPERATION_RECORDS(ExecuteTransaction)
TESSALOY_OPERATION_RECORDS(UpdateTable)
TESSALOY_OPERATION_RECORDS(DeleteTable)
TESSALOY_OPERATION_RECORDS(DescribeTable)
TESSALOY_OPERATION_RECORDS(ListTables)
}  // namespace tessaloy
#include "engine/actions/streams/list_streams.h"
#include "engine/actions/streams/describe_stream.h"
#include "engine/actions/streams/get_shard_iterator.h"
#include "engine/actions/streams/get_records.h"
namespace tessaloy {

#undef TESSALOY_OPERATION_RECORDS

}  // namespace tessaloy
