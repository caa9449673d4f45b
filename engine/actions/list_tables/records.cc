/*
 * Turns a wire body into a ListTablesRequest. The raw reader builds the record and its error
 * returns at once; then the start name and the limit, where present, are held to their ranges.
 * Broken ranges gather in one Constraints object, which is turned into a failure only after the
 * last check.
 */
#include "engine/actions/list_tables/records.h"

#include <utility>

#include "common/text/ascii.h"
#include "engine/actions/request_reader.h"
#include "engine/validation/texts.h"
#include "engine/validation/validation.h"

namespace tessaloy::actions::list_tables {

namespace texts = validation::texts;
using common::text::fill;

namespace {

constexpr std::size_t kMinNameLength = 3;
constexpr std::size_t kMaxNameLength = 255;
constexpr std::int64_t kMaxLimit = 100;

bool name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}

}  // namespace

common::Result<ListTablesRequest, common::json::Error> ListTablesRequest::deserialize(std::string_view body) {
  auto request = QV_TRY(request_reader::read_raw<ListTablesRequest>(body));
  request_reader::Constraints c;
  if (const auto& start = request.exclusive_start_table_name) {
    // Pattern and length are judged independently, so one name can add two messages: "a!" has a
    // bad character and is under 3 long, and an empty name also breaks both.
    bool pattern_ok = !start->empty();
    for (char ch : *start) pattern_ok = pattern_ok && name_character(ch);
    if (!pattern_ok) c.add(fill(texts::kStartNamePattern, *start));
    if (start->size() < kMinNameLength) c.add(fill(texts::kStartNameTooShort, *start));
    if (start->size() > kMaxNameLength) c.add(fill(texts::kStartNameTooLong, *start));
  }
  if (request.limit) {
    // The accepted range is 1 to 100 inclusive: 0 is too small, 101 too large.
    if (*request.limit <= 0) c.add(fill(texts::kListLimitTooSmall, std::to_string(*request.limit)));
    if (*request.limit > kMaxLimit) c.add(fill(texts::kListLimitTooLarge, std::to_string(*request.limit)));
  }
  if (auto failure = c.failure()) return common::Err{std::move(*failure)};
  return request;
}

}  // namespace tessaloy::actions::list_tables
