// The TransactWriteItems request and response records, the wire reader of the request and
// the JSON-value writer of its entries (the canonical form that identifies a request under
// a client token).
//
// The reader checks the request's shape only (JSON types, required and repeated members);
// counts, kinds, names and expressions are the operation's business. Every optional member
// may also be left out of the array form. Pure functions; any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/record.h"
#include "common/json/value.h"
#include "common/result.h"
#include "engine/actions/shared_records.h"
#include "engine/database_records_fwd.h"
#include "engine/types/attribute_value.h"
#include "engine/types/capacity.h"

namespace tessaloy::actions::transact_write_items {

using ExpressionNames = std::map<std::string, std::string>;

// The members every kind of entry has: the table first, the rest last, in this order.
struct EntryMembers {
  std::string table_name;
  std::optional<ExpressionNames> expression_attribute_names;
  std::optional<types::Item> expression_attribute_values;
  std::optional<std::string> return_values_on_condition_check_failure;

  static constexpr auto table_field() { return common::json::field("TableName", &EntryMembers::table_name); }
  static constexpr auto tail_fields() {
    using R = EntryMembers;
    using common::json::field;
    return common::json::fields(
        field("ExpressionAttributeNames", &R::expression_attribute_names).or_default(),
        field("ExpressionAttributeValues", &R::expression_attribute_values).or_default(),
        field("ReturnValuesOnConditionCheckFailure", &R::return_values_on_condition_check_failure).or_default());
  }
  // The fields of one kind: the table, the kind's own in their order, the rest.
  template <class... Own>
  static constexpr auto entry_fields(const Own&... own) {
    return common::json::join_fields(table_field(), own..., tail_fields());
  }
};

struct TransactPut : EntryMembers {
  types::Item item;
  std::optional<std::string> condition_expression;

  static constexpr std::string_view json_name = "TransactPut";
  static constexpr auto json_fields() {
    using R = TransactPut;
    using common::json::field;
    return entry_fields(field("Item", &R::item),
                        field("ConditionExpression", &R::condition_expression).or_default());
  }
  static common::json::Value serialize(const TransactPut& put);
};

struct TransactUpdate : EntryMembers {
  types::Item key;
  std::string update_expression;
  std::optional<std::string> condition_expression;

  static constexpr std::string_view json_name = "TransactUpdate";
  static constexpr auto json_fields() {
    using R = TransactUpdate;
    using common::json::field;
    return entry_fields(field("Key", &R::key),
                        field("UpdateExpression", &R::update_expression),
                        field("ConditionExpression", &R::condition_expression).or_default());
  }
  static common::json::Value serialize(const TransactUpdate& update);
};

struct TransactDelete : EntryMembers {
  types::Item key;
  std::optional<std::string> condition_expression;

  static constexpr std::string_view json_name = "TransactDelete";
  static constexpr auto json_fields() {
    using R = TransactDelete;
    using common::json::field;
    return entry_fields(field("Key", &R::key),
                        field("ConditionExpression", &R::condition_expression).or_default());
  }
  static common::json::Value serialize(const TransactDelete& del);
};

struct TransactConditionCheck : EntryMembers {
  types::Item key;
  std::string condition_expression;

  static constexpr std::string_view json_name = "TransactConditionCheck";
  static constexpr auto json_fields() {
    using R = TransactConditionCheck;
    using common::json::field;
    return entry_fields(field("Key", &R::key),
                        field("ConditionExpression", &R::condition_expression));
  }
  static common::json::Value serialize(const TransactConditionCheck& check);
};

// One entry; the reader accepts none, one or several kinds (the operation refuses all but
// exactly one).
struct TransactWriteItem {
  std::optional<TransactPut> put;
  std::optional<TransactUpdate> update;
  std::optional<TransactDelete> del;
  std::optional<TransactConditionCheck> condition_check;

  static constexpr std::string_view json_name = "TransactWriteItem";
  static constexpr auto json_fields() {
    using R = TransactWriteItem;
    using common::json::field;
    return common::json::fields(field("Put", &R::put).or_default(), field("Update", &R::update).or_default(),
                           field("Delete", &R::del).or_default(),
                           field("ConditionCheck", &R::condition_check).or_default());
  }
  // An object with exactly the members ConditionCheck, Delete, Put and Update (absent kinds
  // as null), every object's members in byte order of their names.
  static common::json::Value serialize(const TransactWriteItem& entry);
  // The whole list, one element per entry, in list order.
  static common::json::Value serialize_list(const std::vector<TransactWriteItem>& entries);
};

struct TransactWriteItemsRequest : ReturnWriteReportMembers {
  std::vector<TransactWriteItem> transact_items;
  std::optional<std::string> client_request_token;

  static constexpr std::string_view json_name = "TransactWriteItemsRequest";
  static constexpr auto json_fields() {
    using R = TransactWriteItemsRequest;
    using common::json::field;
    return common::json::join_fields(field("TransactItems", &R::transact_items),
                                     field("ClientRequestToken", &R::client_request_token).or_default(),
                                     return_report_fields());
  }
  // Reads a whole request body; the failure is the reader's text with its position.
  static common::Result<TransactWriteItemsRequest, common::json::Error> deserialize(std::string_view body);
};

struct TransactWriteItemsResponse : TablesWriteReport {
  static constexpr std::string_view json_name = "TransactWriteItemsResponse";
  static constexpr auto json_fields() { return report_fields(); }
  // Compact JSON; "{}" when neither member is present.
  static std::string serialize(const TransactWriteItemsResponse& response);
  bool operator==(const TransactWriteItemsResponse&) const = default;
};

}  // namespace tessaloy::actions::transact_write_items
