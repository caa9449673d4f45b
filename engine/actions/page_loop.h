// The part of a Query or Scan page that both share: each row read from the store is
// measured, cut at one mebibyte of evaluated item data, filtered, projected and counted, and
// the key of the last evaluated item is kept for LastEvaluatedKey; plus the read-capacity
// rule and the Select modes. One collector serves one page on the caller's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/errors/error.h"
#include "engine/expressions/condition.h"
#include "engine/expressions/projection.h"
#include "engine/expressions/tracked_attributes.h"
#include "engine/types/attribute_value.h"

namespace tessaloy::actions::page {

// A page stops before the row that would take its evaluated item data above this size.
inline constexpr std::uint64_t kPageBytes = 1048576;

// max(ceil(bytes / 4096), 1) read units, halved unless the read is consistent.
double read_units(std::uint64_t bytes, bool consistent_read);

// `select` equals `mode` ignoring ASCII case.
bool select_is(const std::optional<std::string>& select, std::string_view mode);

// A copy of each named attribute the item has, each name taken once, in the order given.
types::Item key_of(const types::Item& item, const std::vector<std::string>& names);

// Collects one page. The filter, projection and resolver are borrowed for its lifetime.
class PageCollector {
 public:
  PageCollector(const expressions::condition::ConditionExpr* filter,
                const expressions::projection::ProjectionExpr* projection,
                const expressions::TrackedExpressionAttributes& resolver, bool count_mode,
                std::vector<std::string> key_names);

  // Takes the next row's item. False when the page is cut before it: the row is counted as
  // scanned but neither evaluated nor measured, and no later row may be offered. The first
  // row of a page is always taken, whatever its size.
  errors::Result<bool> take(types::Item item);

  std::uint64_t scanned() const { return scanned_; }
  std::uint64_t count() const { return count_; }
  std::uint64_t evaluated_bytes() const { return evaluated_bytes_; }
  bool cut() const { return cut_; }
  // The key attributes of the last item whose filter was evaluated.
  const std::optional<types::Item>& last_key() const { return last_key_; }
  // The projected matching items in order; absent in COUNT mode.
  std::optional<std::vector<types::Item>> take_items();

 private:
  const expressions::condition::ConditionExpr* filter_;
  const expressions::projection::ProjectionExpr* projection_;
  const expressions::TrackedExpressionAttributes& resolver_;
  bool count_mode_;
  std::vector<std::string> key_names_;
  std::uint64_t scanned_ = 0;
  std::uint64_t count_ = 0;
  std::uint64_t evaluated_bytes_ = 0;
  bool cut_ = false;
  std::optional<types::Item> last_key_;
  std::vector<types::Item> items_;
};

}  // namespace tessaloy::actions::page
