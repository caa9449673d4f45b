// What Query and Scan do alike around their page loop: the start key and legacy filter of a
// request, the filter, projection and Select checks with their messages, the key names an
// index read works with, and the end of a page. Also the reader-text cleanup the legacy
// condition and start key readers share. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.h"
#include "engine/actions/helpers.h"
#include "engine/actions/index_defs.h"
#include "engine/actions/legacy_conditions.h"
#include "engine/actions/page_loop.h"
#include "engine/actions/page_response.h"
#include "engine/actions/request_reader.h"
#include "engine/errors/error.h"
#include "engine/expressions/condition.h"
#include "engine/expressions/projection.h"
#include "engine/expressions/tracked_attributes.h"
#include "engine/storage/failure.h"
#include "engine/storage/records.h"
#include "engine/storage/store_hold.h"
#include "engine/types/attribute_value.h"

namespace tessaloy::actions::read_op {

using Names = std::map<std::string, std::string>;

// The texts a misshapen attribute value is reported with.
using validation::texts::kMoreThanOneType;
using validation::texts::kSuppliedEmpty;

// `text` contains `part`.
bool contains(std::string_view text, std::string_view part);

// A reader failure's text without its position and validation prefix.
std::string clean_reader_text(const common::json::Error& failure);

// What a reader failure says of a misshapen attribute value: no kind given, more than one
// kind given, a number that does not read, or another fault. A failure that quotes a
// client's text holding the words of one of these (the attribute-value reader's) is that
// one, when it comes first in this order.
enum class ValueFault { kEmpty, kMoreThanOneType, kBadNumber, kOther };
ValueFault value_fault(const common::json::Error& failure);

// The stored key text of the named attribute; none when the item lacks it.
std::optional<std::string> key_text(const types::Item& item, const std::string& name);

// A request member and whether the request gives it.
struct Member {
  std::string_view name;
  bool given;
};

// The legacy and expression members a request gives may go together (each list in the order
// the messages name them); `placeholder_members` are the expressions that may use placeholders.
errors::Status check_expression_params(std::initializer_list<Member> legacy, std::initializer_list<Member> expression,
                                       std::vector<std::string> placeholder_members,
                                       const std::optional<Names>& names, const std::optional<types::Item>& values);

// The start key: the wire form when given (checked here), else the typed in-process one.
errors::Result<std::optional<types::Item>> read_start_key(const std::optional<common::json::Value>& wire,
                                                          const std::optional<types::Item>& typed);

// The generated placeholders of a converted legacy member join the request's maps; an added
// entry replaces a request entry of the same key.
void merge_converted(std::optional<Names>& names, std::optional<types::Item>& values,
                     const legacy_conditions::ConvertedConditions& converted);

// QueryFilter / ScanFilter (`member`) become the filter text when no FilterExpression is
// given. Unreadable conditions fail the request rather than being skipped.
errors::Status convert_legacy_filter(const std::optional<common::json::Value>& legacy, std::string_view member,
                                     const std::optional<std::string>& conditional_operator,
                                     std::optional<std::string>& filter_expression, std::optional<Names>& names,
                                     std::optional<types::Item>& values);

// The FilterExpression, ProjectionExpression and Select checks made before the table is
// read, in that order; the parsed filter when there is one.
errors::Result<std::optional<expressions::condition::ConditionExpr>> check_filter_projection_select(
    const std::optional<std::string>& filter_expression, const std::optional<std::string>& projection_expression,
    const std::optional<std::string>& select, bool has_attributes_to_get, const Names* names,
    const types::Item* values);

// The key names a read of the table or one of its indexes works with.
struct KeyNames {
  std::vector<std::string> read_keys;        // the read table's or index's own keys
  std::vector<std::string> table_keys;       // the table's keys
  std::vector<std::string> index_only_keys;  // an index's keys that are not table keys
  std::vector<std::string> last_key_names;   // what LastEvaluatedKey holds
};
KeyNames key_names(const helpers::KeySchema& table, const IndexKeySchema& read, bool is_lsi, bool is_gsi);

// A filter reaches into no key attribute with '[]' or '.'.
errors::Status check_scalar_key_access(const expressions::condition::ConditionExpr& filter, const Names* names,
                                       const KeyNames& keys);

// "Select type ALL_ATTRIBUTES is not supported for global secondary index {index} ...".
errors::TessaloyError all_attributes_on_gsi(const std::string& index_name);

// The ProjectionExpression parsed into `paths` when given, and the filter's and projection's
// placeholders marked as used.
errors::Status parse_and_track(const std::optional<std::string>& projection_expression,
                               const std::optional<expressions::condition::ConditionExpr>& filter,
                               std::optional<expressions::projection::ProjectionExpr>& paths,
                               expressions::TrackedExpressionAttributes& tracker);

// A stored row's item, or none with `failure` set when the row does not read (an internal
// error), as a page's row visitor wants it.
std::optional<types::Item> decode_row(const storage::ItemRow& row, std::optional<errors::TessaloyError>& failure);

// Hands a row's item to the page's collector: its answer, or false with `failure` set when
// the collector refuses the item.
inline bool take_item(page::PageCollector& collector, types::Item item, std::optional<errors::TessaloyError>& failure) {
  auto taken = collector.take(std::move(item));
  if (!taken) {
    failure = std::move(taken).error();
    return false;
  }
  return *taken;
}

// Reads a page's rows: `read(visit)` runs the store's row read, each row goes through
// storage::HeldRows (kept for after the lock when `defer`) to `take`, and the hold is let
// go as soon as the store has been read. A failure `take` recorded in `failure` is the
// answer before a fault of the read itself; a read that `take` ended is no fault.
template <class Take, class Read>
errors::Status read_page(storage::StoreHold& hold, bool defer, Take& take,
                         std::optional<errors::TessaloyError>& failure, Read&& read) {
  storage::HeldRows held(defer, take);
  auto visit = [&](storage::ItemRow&& row) -> bool { return held.offer(std::move(row)); };
  const errors::Status status = read(visit);
  hold.release();
  const bool ended_early = !held.drain();
  if (failure) return common::Err{std::move(*failure)};
  if (!status && !ended_early) return common::Err{storage::operation_error(status.error())};
  return {};
}

// The page's items, counts and LastEvaluatedKey from its collector.
void finish_page(PageResponse& response, page::PageCollector& collector,
                 const std::optional<common::json::usize>& limit);

// ReturnConsumedCapacity as the capacity builders take it.
std::optional<std::string_view> capacity_choice(const std::optional<std::string>& return_consumed_capacity);

}  // namespace tessaloy::actions::read_op
