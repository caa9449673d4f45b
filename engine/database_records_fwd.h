// The names of the request and response records that Database's methods take and return,
// declared without their definitions. Database's own header needs no more than that, so
// the many files that only hold or pass a Database skip the records of every operation;
// a file that builds or reads a record includes that operation's records header (or
// engine/database_records.h for all of them).
#pragma once

namespace tessaloy::actions {
struct PageResponse;
}  // namespace tessaloy::actions

#define TESSALOY_DECLARE_RECORDS(ns, request, response) \
  namespace tessaloy::actions::ns {                     \
  struct request;                                       \
  struct response;                                      \
  }                                                     \
  namespace tessaloy {                                  \
  using actions::ns::request;                           \
  using actions::ns::response;                          \
  }

TESSALOY_DECLARE_RECORDS(get_item, GetItemRequest, GetItemResponse)
TESSALOY_DECLARE_RECORDS(put_item, PutItemRequest, PutItemResponse)
TESSALOY_DECLARE_RECORDS(delete_item, DeleteItemRequest, DeleteItemResponse)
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

#undef TESSALOY_DECLARE_RECORDS

namespace tessaloy::actions::untag_resource {
struct UntagResourceRequest;
}  // namespace tessaloy::actions::untag_resource
namespace tessaloy::actions::query {
struct QueryRequest;
using QueryResponse = PageResponse;
}  // namespace tessaloy::actions::query
namespace tessaloy::actions::scan {
struct ScanRequest;
using ScanResponse = PageResponse;
}  // namespace tessaloy::actions::scan
namespace tessaloy::actions::update_item {
struct UpdateItemRequest;
using UpdateItemResponse = delete_item::DeleteItemResponse;
}  // namespace tessaloy::actions::update_item
namespace tessaloy::actions::transact_write_items {
class IdempotencyCache;
}  // namespace tessaloy::actions::transact_write_items

namespace tessaloy {
using actions::untag_resource::UntagResourceRequest;
using actions::query::QueryRequest;
using actions::query::QueryResponse;
using actions::scan::ScanRequest;
using actions::scan::ScanResponse;
using actions::update_item::UpdateItemRequest;
using actions::update_item::UpdateItemResponse;
}  // namespace tessaloy
