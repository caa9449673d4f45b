// The names of the request and response records that Database's methods take and return,
// declared without their definitions. Database's own header needs no more than that, so
// the many files that only hold or pass a Database skip the records of every operation;
// a file that builds or reads a record includes that operation's records header (or
// engine/database_records.h for all of them).
#pragma once

namespace tessaloy::actions {
struct PageResponse;
}  // namespace tessaloy::actions
namespace tessaloy::actions::item_op {
struct WriteItemResponse;
}  // namespace tessaloy::actions::item_op

// One name in its operation's namespace (`decl` declares it there), also named in tessaloy.
#define TESSALOY_DECLARE(ns, decl, name) \
  namespace tessaloy::actions::ns {      \
  decl;                                  \
  }                                      \
  namespace tessaloy {                   \
  using actions::ns::name;               \
  }
#define TESSALOY_DECLARE_RECORDS(ns, request, response) \
  TESSALOY_DECLARE(ns, struct request, request) TESSALOY_DECLARE(ns, struct response, response)
// The operations that answer with a record another operation's answer also is.
#define TESSALOY_DECLARE_SHARED_RESPONSE(ns, request, response, shared) \
  TESSALOY_DECLARE(ns, struct request, request) TESSALOY_DECLARE(ns, using response = shared, response)

TESSALOY_DECLARE_RECORDS(get_item, GetItemRequest, GetItemResponse)
TESSALOY_DECLARE_RECORDS(batch_get_item, BatchGetItemRequest, BatchGetItemResponse)
TESSALOY_DECLARE_RECORDS(batch_write_item, BatchWriteItemRequest, BatchWriteItemResponse)
TESSALOY_DECLARE_RECORDS(transact_get_items, TransactGetItemsRequest, TransactGetItemsResponse)
TESSALOY_DECLARE_RECORDS(transact_write_items, TransactWriteItemsRequest, TransactWriteItemsResponse)
TESSALOY_DECLARE_RECORDS(execute_statement, ExecuteStatementRequest, ExecuteStatementResponse)
TESSALOY_DECLARE_RECORDS(batch_execute_statement, BatchExecuteStatementRequest, BatchExecuteStatementResponse)
TESSALOY_DECLARE_RECORDS(execute_transaction, ExecuteTransactionRequest, ExecuteTransactionResponse)
TESSALOY_DECLARE_RECORDS(create_table, CreateTableRequest, CreateTableResponse)
TESSALOY_DECLARE_RECORDS(update_table, UpdateTableRequest, UpdateTableResponse)
TESSALOY_DECLARE_RECORDS(delete_table, DeleteTableRequest, DeleteTableResponse)
TESSALOY_DECLARE_RECORDS(describe_table, DescribeTableRequest, DescribeTableResponse)
TESSALOY_DECLARE_RECORDS(list_tables, ListTablesRequest, ListTablesResponse)
TESSALOY_DECLARE_RECORDS(update_time_to_live, UpdateTimeToLiveRequest, UpdateTimeToLiveResponse)
TESSALOY_DECLARE_RECORDS(describe_time_to_live, DescribeTimeToLiveRequest, DescribeTimeToLiveResponse)
TESSALOY_DECLARE_RECORDS(tag_resource, TagResourceRequest, TagResourceResponse)
TESSALOY_DECLARE_RECORDS(list_tags_of_resource, ListTagsOfResourceRequest, ListTagsOfResourceResponse)
TESSALOY_DECLARE_RECORDS(list_streams, ListStreamsRequest, ListStreamsResponse)
TESSALOY_DECLARE_RECORDS(describe_stream, DescribeStreamRequest, DescribeStreamResponse)
TESSALOY_DECLARE_RECORDS(get_shard_iterator, GetShardIteratorRequest, GetShardIteratorResponse)
TESSALOY_DECLARE_RECORDS(get_records, GetRecordsRequest, GetRecordsResponse)

TESSALOY_DECLARE_SHARED_RESPONSE(put_item, PutItemRequest, PutItemResponse, item_op::WriteItemResponse)
TESSALOY_DECLARE_SHARED_RESPONSE(delete_item, DeleteItemRequest, DeleteItemResponse, item_op::WriteItemResponse)
TESSALOY_DECLARE_SHARED_RESPONSE(update_item, UpdateItemRequest, UpdateItemResponse, item_op::WriteItemResponse)
TESSALOY_DECLARE_SHARED_RESPONSE(query, QueryRequest, QueryResponse, PageResponse)
TESSALOY_DECLARE_SHARED_RESPONSE(scan, ScanRequest, ScanResponse, PageResponse)
TESSALOY_DECLARE(untag_resource, struct UntagResourceRequest, UntagResourceRequest)

#undef TESSALOY_DECLARE_SHARED_RESPONSE
#undef TESSALOY_DECLARE_RECORDS
#undef TESSALOY_DECLARE

namespace tessaloy::actions::transact_write_items {
class IdempotencyCache;
}  // namespace tessaloy::actions::transact_write_items
