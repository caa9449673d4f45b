#include "engine/actions/list_tables/records.h"

#include <utility>

#include "engine/actions/request_reader.h"
#include "engine/validation/validation.h"

namespace tessaloy::actions::list_tables {

namespace {

constexpr std::string_view kStartNamePattern =
    "Value '{}' at 'exclusiveStartTableName' failed to satisfy constraint: Member must satisfy regular expression "
    "pattern: [a-zA-Z0-9_.-]+";
constexpr std::string_view kStartNameTooShort =
    "Value '{}' at 'exclusiveStartTableName' failed to satisfy constraint: Member must have length greater than or "
    "equal to 3";
constexpr std::string_view kStartNameTooLong =
    "Value '{}' at 'exclusiveStartTableName' failed to satisfy constraint: Member must have length less than or "
    "equal to 255";
constexpr std::string_view kLimitTooSmall =
    "Value '{}' at 'limit' failed to satisfy constraint: Member must have value greater than or equal to 1";
constexpr std::string_view kLimitTooLarge =
    "Value '{}' at 'limit' failed to satisfy constraint: Member must have value less than or equal to 100";

constexpr std::size_t kMinNameLength = 3;
constexpr std::size_t kMaxNameLength = 255;
constexpr std::int64_t kMaxLimit = 100;

std::string fill(std::string_view tmpl, std::string_view value) {
  std::string out(tmpl);
  out.replace(out.find("{}"), 2, value);
  return out;
}

bool name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}

}  // namespace

common::Result<ListTablesRequest, common::json::Error> ListTablesRequest::deserialize(std::string_view body) {
  auto request = QV_TRY(request_reader::read_raw<ListTablesRequest>(body));
  request_reader::Constraints c;
  if (const auto& start = request.exclusive_start_table_name) {
    bool pattern_ok = !start->empty();
    for (char ch : *start) pattern_ok = pattern_ok && name_character(ch);
    if (!pattern_ok) c.add(fill(kStartNamePattern, *start));
    if (start->size() < kMinNameLength) c.add(fill(kStartNameTooShort, *start));
    if (start->size() > kMaxNameLength) c.add(fill(kStartNameTooLong, *start));
  }
  if (request.limit) {
    if (*request.limit <= 0) c.add(fill(kLimitTooSmall, std::to_string(*request.limit)));
    if (*request.limit > kMaxLimit) c.add(fill(kLimitTooLarge, std::to_string(*request.limit)));
  }
  if (auto failure = c.failure()) return common::Err{std::move(*failure)};
  return request;
}

}  // namespace tessaloy::actions::list_tables
