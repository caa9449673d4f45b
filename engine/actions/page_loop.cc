/*
 * Measures, filters and projects the rows of one page. The caller offers rows to take() until it
 * returns false or an error, or the rows run out, then reads the counters and last key and moves
 * the items out with take_items().
 */
#include "engine/actions/page_loop.h"

#include <algorithm>
#include <cmath>

namespace tessaloy::actions::page {

using common::Err;
using errors::TessaloyError;

double read_units(std::uint64_t bytes, bool consistent_read) {
  // 4097 bytes round up to 2 units, or 1 when not consistent; 0 bytes still cost 1 or 0.5.
  double units = std::max(std::ceil(static_cast<double>(bytes) / 4096.0), 1.0);
  return consistent_read ? units : units * 0.5;
}

bool select_is(const std::optional<std::string>& select, std::string_view mode) {
  if (!select || select->size() != mode.size()) return false;
  for (size_t i = 0; i < mode.size(); ++i) {
    char c = (*select)[i];
    // Only the request's text is folded to upper case, so mode must be given in upper case to
    // match.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != mode[i]) return false;
  }
  return true;
}

types::Item key_of(const types::Item& item, const std::vector<std::string>& names) {
  types::Item out;
  for (const auto& n : names) {
    if (out.contains(n)) continue;
    auto it = item.find(n);
    if (it != item.end()) out.emplace(n, it->second);
  }
  return out;
}

PageCollector::PageCollector(const expressions::condition::ConditionExpr* filter,
                             const expressions::projection::ProjectionExpr* projection,
                             const expressions::TrackedExpressionAttributes& resolver, bool count_mode,
                             std::vector<std::string> key_names)
    : filter_(filter),
      projection_(projection),
      resolver_(resolver),
      count_mode_(count_mode),
      key_names_(std::move(key_names)) {}

errors::Result<bool> PageCollector::take(types::Item item) {
  ++scanned_;
  const std::uint64_t running = evaluated_bytes_ + types::item_size(item);
  // Exactly 1048576 bytes still fit. Requiring a second row lets an oversized first row through,
  // so a page always makes progress.
  if (running > kPageBytes && scanned_ >= 2) {
    cut_ = true;
    return false;
  }
  evaluated_bytes_ = running;
  // Set before the filter runs, so a page whose rows all fail the filter still has a key to resume
  // from.
  last_key_ = key_of(item, key_names_);
  if (filter_) {
    auto matched = expressions::condition::evaluate(*filter_, item, resolver_);
    if (!matched) return Err{TessaloyError::validation(matched.error())};
    if (!*matched) return true;
  }
  ++count_;
  // The projection is applied even in count mode, where its result is dropped, so its errors are
  // still reported.
  if (projection_) {
    auto projected = expressions::projection::apply(item, *projection_, resolver_, {});
    if (!projected) return Err{TessaloyError::validation(projected.error())};
    if (!count_mode_) items_.push_back(std::move(projected).value());
  } else if (!count_mode_) {
    items_.push_back(std::move(item));
  }
  return true;
}

std::optional<std::vector<types::Item>> PageCollector::take_items() {
  if (count_mode_) return std::nullopt;
  return std::move(items_);
}

}  // namespace tessaloy::actions::page
