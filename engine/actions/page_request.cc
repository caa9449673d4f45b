/*
 * Passes the table name, ReturnConsumedCapacity and Select to the read_op checks with the caller's
 * collector.
 */
#include "engine/actions/page_request.h"

#include "engine/actions/read_op_common.h"

namespace tessaloy::actions {

void PageRequestMembers::check_shared(request_reader::Constraints& c) const {
  read_op::check_shared_members(c, table_name.view(), return_consumed_capacity, select);
}

}  // namespace tessaloy::actions
