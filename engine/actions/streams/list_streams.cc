/*
 * Answers ListStreams by narrowing one in-memory list. execute loads the stream-enabled tables,
 * summarize_streams turns them into summaries, then the start ARN and the limit cut that list, in
 * this order, so the limit counts only summaries after the start.
 */
#include "engine/actions/streams/list_streams.h"

#include <algorithm>

#include "engine/actions/streams/stream_common.h"

namespace tessaloy::actions::list_streams {

namespace {
constexpr std::string_view kStreamArnTemplate = "arn:aws:dynamodb:{}:{}:table/{}/stream/{}";
}  // namespace

std::string stream_arn(std::string_view table_name, std::string_view label) {
  std::string out(kStreamArnTemplate);
  // The parts must stay in placeholder order, since each pass fills the leftmost "{}" still left.
  for (std::string_view part :
       {stream_common::kRegion, stream_common::kAccount, table_name, label}) {
    out.replace(out.find("{}"), 2, part);
  }
  return out;
}

std::vector<StreamSummary> summarize_streams(const std::vector<storage::TableMetadata>& tables,
                                             const std::optional<std::string>& table_name) {
  std::vector<StreamSummary> out;
  for (const auto& table : tables) {
    if (table_name && *table_name != table.table_name) continue;
    const std::string label = table.stream_label.value_or("");
    out.push_back(StreamSummary{stream_arn(table.table_name, label), table.table_name, label});
  }
  return out;
}

errors::Result<ListStreamsResponse> execute(storage::Storage& store,
                                            const ListStreamsRequest& request) {
  const auto tables = QV_TRY(stream_common::converted(store.list_stream_enabled_tables()));
  std::vector<StreamSummary> summaries = summarize_streams(tables, request.table_name);

  if (request.exclusive_start_stream_arn) {
    auto start = std::find_if(summaries.begin(), summaries.end(), [&](const StreamSummary& s) {
      return s.stream_arn == *request.exclusive_start_stream_arn;
    });
    // The start entry itself is erased too, so a page begins just after it; an ARN that matches
    // nothing keeps the whole list.
    if (start != summaries.end()) summaries.erase(summaries.begin(), start + 1);
  }

  ListStreamsResponse response;
  // Only a real cut sets the ARN: of three summaries, limit 2 keeps two and names the second,
  // while limit 3 names none.
  if (request.limit && request.limit->v < summaries.size()) {
    summaries.resize(request.limit->v);
    // Limit 0 leaves no last element, and back() on an empty vector is undefined.
    if (!summaries.empty()) response.last_evaluated_stream_arn = summaries.back().stream_arn;
  }
  response.streams = std::move(summaries);
  return response;
}

}  // namespace tessaloy::actions::list_streams
