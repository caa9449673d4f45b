// The result records of the assistant's table and item tools, the caps that keep item lists
// within the tool server's limits, and the compact form of a table description.
//
//   auto caps = data::caps_for(state.mcp_config(), args.max_items);
//   ItemsOut out = data::items_page(tag, std::move(page.items), page.last_evaluated_key, caps);
//   common::json::Value result = data::to_json(std::move(out));
//
// Items, keys and returned attributes are plain JSON objects. Records are written with
// data::to_json (members in byte order at every level; absent optionals left out) and their
// schemas come from the same declarations (data::root_document).
//
// Thread safety: pure functions and plain records.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/json/record.h"
#include "common/json/value.h"
#include "src/mcp/config.h"
#include "src/mcp/record_json.h"
#include "src/mcp/record_schema.h"
#include "src/mcp/sources.h"

namespace quorvane::mcp::data {

using common::json::field;
using common::json::Value;
using sources::SourceTag;

// One listed table; `description` is the annotation's, empty when there is none.
struct TableEntry {
  std::string name;
  std::string description;

  bool operator==(const TableEntry&) const = default;
  static constexpr std::string_view json_name = "TableEntry";
  static constexpr auto json_fields() {
    return common::json::fields(field("name", &TableEntry::name), field("description", &TableEntry::description));
  }
};

struct ListTablesOut {
  SourceTag tag;
  std::vector<TableEntry> tables;

  static constexpr std::string_view json_name = "ListTablesOut";
  static constexpr auto json_fields() {
    return common::json::fields(field("tag", &ListTablesOut::tag), field("tables", &ListTablesOut::tables));
  }
};

struct DescribeTableOut {
  SourceTag tag;
  Value schema = Value::object();  // table_output_to_json of the description
  std::map<std::string, std::string> index_purposes;
  std::string description;

  static constexpr std::string_view json_name = "DescribeTableOut";
  static constexpr auto json_docs() {
    return std::array{MemberDoc{"schema", "The table schema (name, key schema, GSIs/LSIs) as JSON."},
                      MemberDoc{"indexPurposes", "index_name -> annotated purpose."}};
  }
  static constexpr auto json_fields() {
    return common::json::fields(field("tag", &DescribeTableOut::tag), field("schema", &DescribeTableOut::schema),
                           field("indexPurposes", &DescribeTableOut::index_purposes),
                           field("description", &DescribeTableOut::description));
  }
};

// The result of every tool that answers a list of items.
struct ItemsOut {
  SourceTag tag;
  std::vector<Value> items;
  std::uint64_t count = 0;
  bool truncated = false;
  std::optional<Value> last_evaluated_key;
  std::optional<std::vector<Value>> unprocessed_keys;  // batch_get_item only

  static constexpr std::string_view json_name = "ItemsOut";
  static constexpr auto json_docs() {
    return std::array{
        MemberDoc{"truncated", "True if more items exist than were returned (the caps or the read's limit cut the page)."},
        MemberDoc{"lastEvaluatedKey",
                  "Pagination token for the next page: the key of the last item returned. Pass it\n"
                  "back as `exclusiveStartKey` to continue right after it. Absent when there are no\n"
                  "more items."},
        MemberDoc{"unprocessedKeys",
                  "batch_get_item only: the keys whose items were not returned (cut by the caps or left\n"
                  "unread by the data source). Ask for them again in another call."},
    };
  }
  static constexpr auto json_fields() {
    return common::json::fields(field("tag", &ItemsOut::tag), field("items", &ItemsOut::items),
                           field("count", &ItemsOut::count), field("truncated", &ItemsOut::truncated),
                           field("lastEvaluatedKey", &ItemsOut::last_evaluated_key),
                           field("unprocessedKeys", &ItemsOut::unprocessed_keys));
  }
};

// The single-item read; no `item` when no item has the key.
struct ItemOut {
  SourceTag tag;
  std::optional<Value> item;

  static constexpr std::string_view json_name = "ItemOut";
  static constexpr auto json_fields() {
    return common::json::fields(field("tag", &ItemOut::tag), field("item", &ItemOut::item));
  }
};

// A single-item write; a failed write is the tool's error, so `ok` is always true.
struct WriteOut {
  SourceTag tag;
  bool ok = true;
  std::optional<Value> attributes;

  static constexpr std::string_view json_name = "WriteOut";
  static constexpr std::string_view json_description =
      "Result of a single-item write: the source tag + any returned attributes.";
  static constexpr auto json_fields() {
    return common::json::fields(field("tag", &WriteOut::tag), field("ok", &WriteOut::ok),
                           field("attributes", &WriteOut::attributes));
  }
};

struct BatchWriteOut {
  SourceTag tag;
  std::uint64_t processed_count = 0;
  std::uint64_t unprocessed_count = 0;

  static constexpr std::string_view json_name = "BatchWriteOut";
  static constexpr std::string_view json_description = "Result of a batch write: tag + processed/unprocessed counts.";
  static constexpr auto json_fields() {
    return common::json::fields(field("tag", &BatchWriteOut::tag), field("processedCount", &BatchWriteOut::processed_count),
                           field("unprocessedCount", &BatchWriteOut::unprocessed_count));
  }
};

inline constexpr std::string_view kServerName = "Quorvane";

// The server-information result: the application's name and version.
struct ServerInfoOutput {
  std::string name{kServerName};
  std::string version;

  static constexpr std::string_view json_name = "ServerInfoOutput";
  static constexpr auto json_fields() {
    return common::json::fields(field("name", &ServerInfoOutput::name), field("version", &ServerInfoOutput::version));
  }
};

// ---- caps ----

struct CappedItems {
  std::vector<Value> items;    // the kept ones, in the order given
  bool truncated = false;      // an item was dropped
  std::vector<Value> dropped;  // the rest, in the order given
};

// Keeps items in order while fewer than `max_items` are kept and their compact JSON sizes
// add up to at most `max_bytes`; the first item is kept whatever its size (unless
// `max_items` is 0). Items are moved.
CappedItems cap_items_sized(std::vector<Value> items, std::uint64_t max_items, std::uint64_t max_bytes);

struct Caps {
  std::uint64_t max_items = config::kDefaultMaxItems;
  std::uint64_t max_bytes = config::kDefaultMaxBytes;
};

// The caps of one call: the call's own item cap when given, else the configured one, else
// 100; the configured byte cap, else 262144.
Caps caps_for(const config::McpServerConfig& config, std::optional<std::uint64_t> call_max_items);

// A page of a paging tool: the capped items and their count; when the cap dropped items,
// `truncated` and no key yet: the caller, which knows the read's key attributes, sets the key
// of the last item kept (key_of) so that the next page starts right after it. Otherwise
// `truncated` exactly when the data source reported a last evaluated key, which is passed on.
ItemsOut items_page(SourceTag tag, std::vector<Value> items, std::optional<Value> last_evaluated_key,
                    const Caps& caps);

// The attribute names that fix a read's position, from a DescribeTable output: the table's
// key attributes, then the index's (for an index read), each once.
std::vector<std::string> position_key_names(const Value& describe_output, const std::optional<std::string>& index);
// The members of `item` named in `key_names` (those it has).
Value key_of(const Value& item, const std::vector<std::string>& key_names);

// ---- table description ----

// The compact description of a DescribeTable output ({"Table": {...}}): `tableName`,
// `keySchema`, `attributeDefinitions`, `globalSecondaryIndexes`, `localSecondaryIndexes`,
// key types as "Hash" and "Range"; {} without a table description.
Value table_output_to_json(const Value& describe_output);

}  // namespace quorvane::mcp::data
