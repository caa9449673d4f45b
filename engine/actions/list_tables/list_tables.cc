#include "engine/actions/list_tables/list_tables.h"

#include <algorithm>
#include <utility>

#include "engine/actions/helpers.h"

namespace tessaloy::actions::list_tables {

namespace {
constexpr std::int64_t kMaxPage = 100;
}  // namespace

std::size_t page_size(std::optional<std::int64_t> limit) {
  return static_cast<std::size_t>(limit ? std::clamp<std::int64_t>(*limit, 1, kMaxPage) : kMaxPage);
}

std::vector<std::string> names_after(std::vector<std::string> names, const std::optional<std::string>& start) {
  if (!start) return names;
  // std::string compares by unsigned byte value, the shorter of two texts that agree up to
  // its end first: the order of the catalogue's names.
  auto first = std::upper_bound(names.begin(), names.end(), *start);
  names.erase(names.begin(), first);
  return names;
}

errors::Result<ListTablesResponse> execute(storage::Storage& store, const ListTablesRequest& request) {
  auto listed = store.list_table_names();
  if (!listed) return common::Err{storage::operation_error(listed.error())};
  std::vector<std::string> names = names_after(std::move(listed).value(), request.exclusive_start_table_name);
  const std::size_t size = page_size(request.limit);
  ListTablesResponse out;
  if (names.size() > size) {
    names.resize(size);
    out.last_evaluated_table_name = names.back();
  }
  out.table_names = std::move(names);
  return out;
}

}  // namespace tessaloy::actions::list_tables
