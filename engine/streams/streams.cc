/*
 * Turns one item write into one change record in the table's stream, and builds the texts for
 * stream labels and key ARNs. The images present decide the event name, the stored key schema
 * decides the keys, and the view type decides which images are serialized. Only after that is a
 * sequence number taken from the store and the record inserted under the table's shard. Errors
 * from the store are converted and handed back to the caller.
 */
#include "engine/streams/streams.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/storage/stream_shard.h"
#include "engine/storage/storage.h"
#include "engine/types/definitions.h"

namespace tessaloy::streams {

namespace {
constexpr const char* kInsert = "INSERT";
constexpr const char* kModify = "MODIFY";
constexpr const char* kRemove = "REMOVE";
constexpr std::string_view kNewImage = "NEW_IMAGE";
constexpr std::string_view kOldImage = "OLD_IMAGE";
constexpr std::string_view kNewAndOldImages = "NEW_AND_OLD_IMAGES";
constexpr const char* kArnTemplate = "arn:aws:kms:{}:{}:key/{}";
constexpr const char* kRegion = "tessaloy";
constexpr const char* kAccount = "000000000000";

}  // namespace

Item extract_keys(const Item& item, std::string_view key_schema) {
  Item keys;
  auto schema = types::key_schema_from_json_text(key_schema);
  if (!schema) return keys;  // an unreadable schema counts as an empty list
  for (const auto& element : schema.value()) {
    if (auto it = item.find(element.attribute_name); it != item.end()) {
      keys.emplace(element.attribute_name, it->second);
    }
  }
  return keys;
}

errors::Status record_stream_event(storage::Storage& store, const storage::TableMetadata& table,
                                   std::string_view table_name,
                                   const std::optional<Item>& old_item,
                                   const std::optional<Item>& new_item) {
  if (!table.stream_enabled) return {};
  // A missing view type counts as both images. A name that matches none of the three constants,
  // such as KEYS_ONLY, leaves both images out, so the record carries keys alone.
  const std::string_view view =
      table.stream_view_type ? std::string_view(*table.stream_view_type) : kNewAndOldImages;
  const char* event = nullptr;
  if (old_item && new_item) {
    event = kModify;
  } else if (old_item) {
    event = kRemove;
  } else if (new_item) {
    event = kInsert;
  } else {
    return {};
  }
  // A removal has only the old item, so the keys come from there; otherwise the new item supplies
  // them.
  const Item& source = new_item ? *new_item : *old_item;
  const std::string keys_json = types::item_to_json(extract_keys(source, table.key_schema));
  std::optional<std::string> new_image, old_image;
  if ((view == kNewImage || view == kNewAndOldImages) && new_item) {
    new_image = types::item_to_json(*new_item);
  }
  if ((view == kOldImage || view == kNewAndOldImages) && old_item) {
    old_image = types::item_to_json(*old_item);
  }
  // Numbers are taken this late so that a disabled stream or a call without items uses none up.
  auto seq = store.next_stream_sequence_number(table_name);
  if (!seq) return common::Err{storage::operation_error(seq.error())};
  auto inserted = store.insert_stream_record_with_identity(
      table_name, event, keys_json, new_image, old_image, std::to_string(seq.value()),
      storage::stream_shard_id(table_name),
      static_cast<std::int64_t>(store.clock().now_unix_secs()), std::nullopt);
  if (!inserted) return common::Err{storage::operation_error(inserted.error())};
  return {};
}

std::string kms_key_arn(std::string_view key_id) {
  // substr clamps to the text's length, so an id shorter than four characters is simply no match.
  if (key_id.substr(0, 4) == "arn:") return std::string(key_id);
  std::string out = kArnTemplate;
  for (std::string_view part : {std::string_view(kRegion), std::string_view(kAccount), key_id}) {
    // Each pass fills the first "{}" left, so the parts must stand in the template's order:
    // region, account, key id.
    out.replace(out.find("{}"), 2, part);
  }
  return out;
}

std::string stream_label(double unix_secs_f64) {
  // Written as a negation so that NaN becomes 0 along with negative times.
  if (!(unix_secs_f64 > 0)) unix_secs_f64 = 0;
  double whole = std::floor(unix_secs_f64);
  long long nanos = std::llround((unix_secs_f64 - whole) * 1e9);
  // Rounding can reach a full second: 1.9999999999 gives whole 1 and nanos 1000000000, which
  // carries to "2.000000000" instead of printing ten digits.
  if (nanos >= 1'000'000'000) {
    whole += 1;
    nanos -= 1'000'000'000;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f.%09lld", whole, nanos);
  return buf;
}

}  // namespace tessaloy::streams
