// Recent documents: per profile and table, the documents the user opened most recently,
// kept under the profile state's `recentDocuments` as table name -> document key text ->
// record {accessCount, key, lastAccessed, preview}; at most 50 per table.
//
//   get_recent_documents {tableName, profile}                      -> [RecentDocument]
//   add_recent_document {tableName, documentKey, item, profile}    -> null
//   remove_recent_document {tableName, documentKey, profile}       -> null
//   clear_recent_documents {tableName?, profile}                   -> null
//
// The *_from_state / *_to_state operations are pure (no store, no lock); the commands run
// them between the profile read and the profile write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.h"
#include "common/result.h"
#include "src/lib/dispatcher.h"

namespace quorvane::commands::storage {

using common::json::Value;

inline constexpr std::size_t kMaxRecentDocuments = 50;

// One recently opened document; replies write the members in this order.
struct RecentDocument {
  Value key;
  std::optional<std::string> preview;
  int64_t last_accessed = 0;  // whole seconds since the Unix epoch
  int32_t access_count = 1;

  Value to_stored() const;                   // the store's form (members in byte order)
  common::json::OrderedValue to_reply() const;  // key, preview, lastAccessed, accessCount
};

// A stored value read as a record: an object, or (when `allow_array`) an array of the four
// values in member order. None for anything else.
std::optional<RecentDocument> read_recent_document(const Value& stored, bool allow_array);

// The compact JSON text of a document key: the member name of its record.
std::string document_key_text(const Value& key);
// The preview of an opened document.
std::string make_preview(const Value& item, const std::string& key_text);

std::vector<RecentDocument> get_recent_documents_from_state(const Value& state,
                                                            const std::string& table_name);
common::Result<Value> add_recent_document_to_state(Value state, const std::string& table_name,
                                                   const Value& document_key, const Value& item,
                                                   int64_t now_seconds);
common::Result<Value> remove_recent_document_from_state(Value state, const std::string& table_name,
                                                        const Value& document_key);
common::Result<Value> clear_recent_documents_from_state(
    Value state, const std::optional<std::string>& table_name);

void register_recent_document_commands(lib::CommandTable& table, const lib::AppHandle& app);

}  // namespace quorvane::commands::storage
