// The request and response records of the engine operations that Database serves, named as
// the DynamoDB JSON 1.0 operations name them. Each operation's module declares its records;
// this header gathers them under the tessaloy namespace for the facade and its callers.
#pragma once

#include "engine/actions/batch_execute_statement/records.h"
#include "engine/actions/batch_get_item/records.h"
#include "engine/actions/batch_write_item/records.h"
#include "engine/actions/create_table/request.h"
#include "engine/actions/delete_table/records.h"
#include "engine/actions/describe_table/records.h"
#include "engine/actions/list_tables/records.h"
#include "engine/actions/execute_statement/records.h"
#include "engine/actions/execute_transaction/records.h"
#include "engine/actions/delete_item/records.h"
#include "engine/actions/get_item/records.h"
#include "engine/actions/put_item/records.h"
#include "engine/actions/query/records.h"
#include "engine/actions/scan/records.h"
#include "engine/actions/streams/describe_stream.h"
#include "engine/actions/streams/get_records.h"
#include "engine/actions/streams/get_shard_iterator.h"
#include "engine/actions/streams/list_streams.h"
#include "engine/actions/tags/records.h"
#include "engine/actions/transact_get_items/records.h"
#include "engine/actions/transact_write_items/records.h"
#include "engine/actions/update_item/records.h"
#include "engine/actions/ttl/records.h"
#include "engine/actions/update_table/records.h"

namespace tessaloy {

using actions::create_table::CreateTableRequest;
using actions::create_table::CreateTableResponse;
using actions::create_table::StreamSpecification;

}  // namespace tessaloy
