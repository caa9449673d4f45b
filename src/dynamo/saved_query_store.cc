/*
 * Turns stored JSON lists into SavedQuery records: the per-table function passes each array to the
 * list reader, which keeps the readable elements in order and reports the others on standard
 * error.
 */
#include "src/dynamo/saved_query_store.h"

#include <cstdio>
#include <utility>

#include "src/aws/text.h"

namespace quorvane::dynamo::saved_query_store {

namespace {

constexpr std::string_view kSkippingUnreadable =
    "[saved-queries] skipping unreadable saved query in table '{}': {}";

void diagnostic(const std::string& line) {
  // The newline is joined on first so that the whole line goes out in one write.
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

std::vector<SavedQuery> parse_entries(std::string_view table_name, const Value& elements) {
  std::vector<SavedQuery> out;
  if (!elements.is_array()) return out;
  for (const Value& e : elements) {
    auto q = common::json::from_value<SavedQuery>(e);
    if (q) {
      out.push_back(std::move(q).value());
    } else {
      diagnostic(aws::fill(kSkippingUnreadable, {table_name, q.error().to_string()}));
    }
  }
  return out;
}

SavedQueriesByTable saved_queries_by_table_member(const Value& saved_queries) {
  SavedQueriesByTable out;
  if (!saved_queries.is_object()) return out;
  for (auto it = saved_queries.begin(); it != saved_queries.end(); ++it) {
    // A member that is not an array is passed over without a diagnostic line, unlike an unreadable
    // element inside an array.
    if (!it.value().is_array()) continue;
    auto list = parse_entries(it.key(), it.value());
    if (!list.empty()) out.emplace(it.key(), std::move(list));
  }
  return out;
}

}  // namespace quorvane::dynamo::saved_query_store
