// The commands over the cloud profiles of the shared AWS files (aws/profile reads them):
//
//   list_aws_profiles {}           -> [name], byte-sorted, unique; ["default"] when none
//   list_aws_profiles_detailed {}  -> [ProfileInfo], sorted by name; the stand-in "default"
//                                     given when no file names a profile carries
//                                     "configured": false (real profiles have no such member)
//
// Both read the files afresh on the runtime's blocking pool. Thread safety: no state.
#pragma once

namespace quorvane::lib {
class CommandTable;
}  // namespace quorvane::lib

namespace quorvane::commands::profile {

void register_commands(lib::CommandTable& table);

}  // namespace quorvane::commands::profile
