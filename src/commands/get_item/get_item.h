// get_item: one item by its key.
//
//   get_item {tableName, key, projectionExpression?, expressionAttributeNames?, profile?}
//     -> the item as a plain JSON object, or null when no item has the key
//
// A successful read records one "getItem" history entry with its read capacity (profile
// "default" when none was given); a failed one records nothing.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/json/value.h"
#include "common/result.h"
#include "src/commands/call_context.h"
#include "src/lib/dispatcher.h"

namespace quorvane::commands::get_item {

struct GetItemArgs {
  std::string table_name;
  common::json::Value key;
  std::optional<std::string> projection_expression;
  std::optional<common::json::Value> expression_attribute_names;
  std::optional<std::string> profile;
};

common::Result<GetItemArgs> read_get_item_args(const lib::Invocation& inv);

boost::asio::awaitable<common::Result<common::json::OrderedValue>> get_item(
    const CallContext& ctx, GetItemArgs args);

void register_commands(lib::CommandTable& table);

}  // namespace quorvane::commands::get_item
