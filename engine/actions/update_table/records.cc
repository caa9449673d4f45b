/*
 * Turns an UpdateTable body into a request whose table name has been judged, and converts the
 * stored throughput record to and from its JSON text. The JSON reader runs first, so a malformed
 * body is answered with the reader's own failure; the name is then checked for presence, length
 * and characters in that order, and the first refusal ends the reading. The index helpers work on
 * plain values and keep no state.
 */
#include "engine/actions/update_table/records.h"

#include <algorithm>
#include <utility>

#include "engine/actions/create_table/shared_rules.h"
#include "engine/actions/describe/table_name_rule.h"
#include "engine/validation/validation.h"

namespace tessaloy::actions::update_table {

namespace {

using common::json::Error;

constexpr std::size_t kMinTableName = 3;
constexpr std::size_t kMaxTableName = 255;

Error validation_text(std::string_view message) { return Error::validation(std::string(message)); }

}  // namespace

types::GlobalSecondaryIndex CreateGsiAction::to_index() const {
  types::GlobalSecondaryIndex out;
  out.index_name = index_name;
  out.key_schema = key_schema;
  out.projection = projection;
  return out;
}

common::Result<UpdateTableRequest, Error> UpdateTableRequest::deserialize(std::string_view json_text) {
  auto request = common::json::from_str<UpdateTableRequest>(json_text);
  if (!request) return common::Err{std::move(request).error()};
  // Both a missing member and an explicit null end here, because the field is read with or_default
  // instead of failing in the reader.
  if (!request->table_name.given) return common::Err{validation_text(kTableNameRequired)};
  const std::string& name = request->table_name;
  // size() counts bytes, not letters: two letters of two bytes each count as 4 and go on to the
  // pattern.
  if (name.size() < kMinTableName || name.size() > kMaxTableName) {
    return common::Err{validation_text(kTableNameLength)};
  }
  // Within the length bounds the only constraint left is the character pattern.
  if (auto text = validation::format_validation_errors(validation::table_name_constraint_errors(name, true))) {
    return common::Err{validation_text(*text)};
  }
  return request;
}

common::Result<StoredProvisionedThroughput, Error> StoredProvisionedThroughput::from_text(std::string_view text) {
  return common::json::from_str<StoredProvisionedThroughput>(text);
}

std::string StoredProvisionedThroughput::to_text() const { return common::json::to_string(*this); }

void remove_index_definition(std::vector<types::GlobalSecondaryIndex>& indexes, std::string_view index_name) {
  std::erase_if(indexes, [&](const types::GlobalSecondaryIndex& g) { return g.index_name == index_name; });
}

}  // namespace tessaloy::actions::update_table
