/*
 * Serves one page of stream records: decodes the shard iterator, looks up its table, reads stored
 * records from the iterator's position and converts each to client form. The only paging state is
 * the iterator itself, so the answer carries a new one holding the highest sequence number
 * reached, and the client passes it back to go on.
 */
#include "engine/actions/streams/get_records.h"

#include <algorithm>

#include "engine/actions/helpers.h"
#include "engine/actions/streams/get_shard_iterator.h"
#include "engine/actions/streams/stream_common.h"
#include "engine/validation/texts.h"

namespace tessaloy::actions::get_records {

namespace {
constexpr std::string_view kEventVersion = "1.1";
constexpr std::string_view kEventSource = "aws:dynamodb";
// A stored identity without a principal is the service's own doing.
constexpr std::string_view kServiceIdentityType = "Service";
constexpr std::string_view kServicePrincipal = "dynamodb.amazonaws.com";

// An absent image and one that does not parse both come back as none, so an unreadable image is
// left out while the rest of its record is still sent.
std::optional<Item> stored_image(const std::optional<std::string>& json) {
  if (!json) return std::nullopt;
  auto item = types::item_from_json_text(*json);
  if (!item) return std::nullopt;
  return std::move(item).value();
}

std::optional<UserIdentity> stored_identity(const std::optional<std::string>& json) {
  if (!json) return std::nullopt;
  auto parsed = common::json::parse(*json);
  if (!parsed) return std::nullopt;
  // Each member falls back on its own: an object with only a type keeps it and gets the service
  // principal. JSON that is not an object gets both fallbacks, while text that does not parse
  // gives no identity at all.
  auto member = [&](const char* name, std::string_view fallback) {
    if (parsed->is_object()) {
      auto it = parsed->find(name);
      if (it != parsed->end() && it->is_string()) return it->get<std::string>();
    }
    return std::string(fallback);
  };
  return UserIdentity{member("type", kServiceIdentityType),
                      member("principalId", kServicePrincipal)};
}
}  // namespace

Record to_record(const storage::StreamRecord& stored, const std::string& view_type) {
  Record r;
  r.event_id = stream_common::client_sequence_number(stored.sequence_number);
  r.event_name = stored.event_name;
  r.event_version = kEventVersion;
  r.event_source = kEventSource;
  r.aws_region = stream_common::kRegion;
  StreamRecord& d = r.dynamodb;
  if (auto keys = types::item_from_json_text(stored.keys_json)) d.keys = std::move(keys).value();
  d.new_image = stored_image(stored.new_image);
  d.old_image = stored_image(stored.old_image);
  d.sequence_number = r.event_id;
  // Counts the bytes of the stored JSON texts, not of the parsed items: keys of 20 bytes and a new
  // image of 50 give 70. An image that fails to parse still counts.
  d.size_bytes = static_cast<std::int64_t>(stored.keys_json.size() +
                                           (stored.new_image ? stored.new_image->size() : 0) +
                                           (stored.old_image ? stored.old_image->size() : 0));
  d.stream_view_type = view_type;
  d.approximate_creation_date_time = static_cast<double>(stored.created_at);
  r.user_identity = stored_identity(stored.user_identity);
  return r;
}

errors::Result<GetRecordsResponse> execute(storage::Storage& store,
                                           const GetRecordsRequest& request) {
  const auto iterator = get_shard_iterator::decode_shard_iterator(request.shard_iterator);
  if (!iterator) {
    return common::Err{errors::TessaloyError::validation(std::string(validation::texts::kInvalidShardIterator))};
  }
  const auto table =
      QV_TRY(stream_common::converted(store.get_table_metadata(iterator->table_name)));
  if (!table) {
    return common::Err{errors::TessaloyError::resource_not_found(std::string(validation::texts::kTableNotFoundPrefix) +
                                                                 iterator->table_name)};
  }
  const std::string view_type = stream_common::view_type_of(*table);
  // The limit is compared as an unsigned number before it is narrowed, so a huge value gives the
  // cap instead of turning negative. A limit of 0 stays 0.
  const std::int64_t page =
      request.limit && request.limit->v < static_cast<std::size_t>(kMaxRecordsPerCall)
          ? static_cast<std::int64_t>(request.limit->v)
          : kMaxRecordsPerCall;

  GetRecordsResponse response;
  // Starting from the iterator's own position means that an empty page hands back the same place.
  std::int64_t next_position = iterator->position;
  const auto stored = QV_TRY(stream_common::converted(store.get_stream_records(
      iterator->table_name, iterator->shard_id, iterator->position, page)));
  response.records.reserve(stored.size());
  for (const auto& s : stored) {
    // The maximum keeps the position from moving back: from 5, records 6 and 7 lead to 7, and a
    // number that does not parse counts as 0 and changes nothing.
    next_position = std::max(
        next_position, stream_common::parse_sequence_number(s.sequence_number).value_or(0));
    response.records.push_back(to_record(s, view_type));
  }
  // Set even when no records were found, so a client can keep polling for later ones.
  response.next_shard_iterator = get_shard_iterator::encode_shard_iterator(
      iterator->table_name, iterator->shard_id, next_position);
  return response;
}

}  // namespace tessaloy::actions::get_records
