/*
 * Answers a stream description by finding the enabled stream an ARN names, reading the stored
 * sequence range of its one shard and filling in the response. Shard ids and sequence numbers stay
 * in stored form while they are looked up and compared, and take their client form only when
 * written into the answer.
 */
#include "engine/actions/streams/describe_stream.h"

#include "engine/actions/streams/stream_common.h"
#include "engine/storage/stream_shard.h"

namespace tessaloy::actions::describe_stream {

namespace {
constexpr std::string_view kEnabled = "ENABLED";
}  // namespace

std::optional<std::string> parse_table_name_from_arn(std::string_view arn) {
  return stream_common::table_name_from_stream_arn(arn);
}

errors::Result<DescribeStreamResponse> execute(storage::Storage& store,
                                               const DescribeStreamRequest& request) {
  const auto table = QV_TRY(stream_common::require_enabled_stream(store, request.stream_arn));
  const std::string shard_id = storage::stream_shard_id(table.table_name);
  const auto range =
      QV_TRY(stream_common::converted(store.get_shard_sequence_range(table.table_name, shard_id)));

  DescribeStreamResponse response;
  StreamDescription& d = response.stream_description;
  // The caller's ARN is echoed, not rebuilt, while the label below comes from the table.
  d.stream_arn = request.stream_arn;
  d.stream_label = table.stream_label.value_or("");
  d.stream_status = kEnabled;
  d.stream_view_type = stream_common::view_type_of(table);
  d.table_name = table.table_name;
  // Past the one shard there is none; an id naming no shard lists from the start.
  const bool past_the_shard = request.exclusive_start_shard_id &&
                              storage::stored_stream_shard_id(*request.exclusive_start_shard_id) == shard_id;
  // For table t, both shardId-00000000000000000001-t and shardId-00000001-t convert to the stored
  // id, so either leaves the list empty.
  if (!past_the_shard) {
    auto shown = [](const std::optional<std::string>& n) -> std::optional<std::string> {
      // A shard without records has no bounds, so the members stay absent.
      if (!n) return std::nullopt;
      return stream_common::client_sequence_number(*n);
    };
    d.shards.push_back(Shard{storage::client_stream_shard_id(shard_id),
                             SequenceNumberRange{shown(range.first), shown(range.last)}});
  }
  d.creation_request_date_time = static_cast<double>(table.created_at);
  return response;
}

}  // namespace tessaloy::actions::describe_stream
