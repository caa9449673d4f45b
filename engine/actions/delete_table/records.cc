#include "engine/actions/delete_table/records.h"

#include <utility>

#include "engine/actions/describe/table_name_rule.h"
#include "engine/actions/request_reader.h"

namespace tessaloy::actions::delete_table {

common::Result<DeleteTableRequest, common::json::Error> DeleteTableRequest::deserialize(std::string_view body) {
  auto raw = QV_TRY(request_reader::read_raw<DeleteTableRequestRaw>(body));
  auto name = check_named_table(std::move(raw.table_name));
  if (!name) return common::Err{common::json::Error::validation(std::move(name).error())};
  return DeleteTableRequest{std::move(name).value()};
}

}  // namespace tessaloy::actions::delete_table
