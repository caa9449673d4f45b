// The small fixed table set the engine targets run against: a fresh database per input (so
// every finding reproduces from its input alone), copied from a file set up once, holding
//   "tab" hash key pk (S), range key sk (N), a local index "lsi" on a (S), a global index
//         "gsi" on g (S), a stream with both images, and a few items;
//   "bin" hash key id (B) only, no items.
#pragma once

#include <string>
#include <string_view>

#include "engine/database.h"
#include "engine/database_records.h"

namespace quorvane::fuzz {

tessaloy::Database fixture_database();
// One fixture for the whole run, for targets that only read (setting one up takes longer
// than most inputs).
tessaloy::Database& shared_fixture();

// Runs one operation on the fixture through the wire dispatcher and checks what comes back
// (a JSON body, or an error with a type and a JSON body of its own); answers the body.
std::string dispatch_checked(tessaloy::Database& db, std::string_view operation, std::string_view body);

}  // namespace quorvane::fuzz
