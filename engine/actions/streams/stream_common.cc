/*
 * Helpers that tie stream ARNs and sequence numbers to stored data. require_enabled_stream takes
 * the table name out of the ARN, loads that table's metadata and gives one not-found error for
 * each way the lookup can come up empty. The sequence-number functions read client text strictly
 * and pad stored text for display.
 */
#include "engine/actions/streams/stream_common.h"

#include <charconv>

#include "engine/validation/texts.h"

namespace tessaloy::actions::stream_common {

namespace {
constexpr std::size_t kClientSequenceDigits = 21;
}  // namespace

std::optional<std::string> table_name_from_stream_arn(std::string_view arn) {
  const auto first = arn.find('/');
  if (first == std::string_view::npos) return std::nullopt;
  const std::string_view rest = arn.substr(first + 1);
  // With no second "/", find gives npos and substr runs to the end: "table/alpha/stream/1" and
  // "table/alpha" both give "alpha".
  return std::string(rest.substr(0, rest.find('/')));
}

errors::Result<storage::TableMetadata> require_enabled_stream(
    storage::Storage& store, std::string_view arn) {
  auto not_found = [&] {
    return common::Err{
        errors::TessaloyError::resource_not_found(std::string(validation::texts::kStreamNotFound) + std::string(arn))};
  };
  const auto table = table_name_from_stream_arn(arn);
  if (!table) return not_found();
  auto metadata = QV_TRY(converted(store.get_table_metadata(*table)));
  // An ARN without "/", an unknown table and a disabled stream get the same answer; a storage
  // failure has already returned its own error.
  if (!metadata || !metadata->stream_enabled) return not_found();
  return std::move(*metadata);
}

std::string view_type_of(const storage::TableMetadata& table) {
  return table.stream_view_type ? *table.stream_view_type : std::string(kDefaultViewType);
}

std::optional<std::int64_t> parse_sequence_number(std::string_view text) {
  // from_chars takes a "-" but no "+"; a "+" may not be followed by another sign.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // Without this check "+-5" would be read as -5, since from_chars accepts the minus left after
    // the plus is removed.
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars stops at the first character it cannot use, so "12a" succeeds with ptr short of the
  // end; the second test refuses it.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::string client_sequence_number(std::string_view stored) {
  // Padding only lengthens: "42" gets 19 zeros in front, while text of 21 or more characters is
  // returned as it is.
  if (stored.empty() || stored.size() >= kClientSequenceDigits) return std::string(stored);
  for (char c : stored) {
    // One non-digit keeps the text unpadded, so "-5" does not become zeros followed by "-5".
    if (c < '0' || c > '9') return std::string(stored);
  }
  return std::string(kClientSequenceDigits - stored.size(), '0') + std::string(stored);
}

}  // namespace tessaloy::actions::stream_common
