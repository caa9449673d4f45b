// Operation dispatch: one accepted request body to one engine call and back.
//
// The operation table names the 27 operations the endpoint answers (both target prefixes
// admit all of them). For each request dispatch parses the body, runs the field-type
// checks on it when it is an object (a caller that has parsed the body already passes its value), decodes the operation's request record, calls the
// operation's method on the Database (which takes the database's lock) and encodes the
// response record. Stateless; safe to call from any number of threads at once.
#pragma once

#include <string>
#include <string_view>

#include "common/json/value.h"
#include "engine/errors/error.h"
#include "engine/database.h"

namespace tessaloy::server {

// True exactly for the 27 operation names (exact, case-sensitive).
bool is_known_operation(std::string_view name);

// Runs one operation; the compact JSON response body or the engine error.
errors::Result<std::string> dispatch(Database db, std::string_view operation, std::string_view body);
// The same for a body its caller has read already: `parsed` is `body`'s value, or the tree
// read_checked_tree() keeps of it (the checks are all it serves).
errors::Result<std::string> dispatch(Database db, std::string_view operation, std::string_view body,
                                     common::json::Value parsed);

}  // namespace tessaloy::server
