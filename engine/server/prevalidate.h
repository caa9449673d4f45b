// Field-type checks run on the generic JSON value of a request body before it is decoded
// into its record. They look at JSON kinds only (never at values, lengths or required
// members) and report the first misfit as a SerializationException worded the way the
// DynamoDB service words the same malformed request. An absent member and a null member
// pass every check. Object entries are visited in ascending byte order of their names.
//
// All functions are pure and thread-safe.
#pragma once

#include <string_view>

#include "common/json/error.h"
#include "common/json/value.h"
#include "common/result.h"
#include "engine/errors/error.h"

namespace tessaloy::server {

using common::json::Value;

// The whole plan of an operation: its own checks, then the common checks. `request` must
// be a JSON object; other values are left to the decoder.
errors::Status prevalidate(std::string_view operation, const Value& request);

// A request body as the tree the checks need: of the members they may look at, the parts
// they look at (in their JSON kinds); the rest is read, and so checked as JSON, but not
// kept. Fails exactly when common::json::parse(body) fails, and prevalidate() decides on it
// as on the whole tree, for every operation, at a fraction of the cost.
common::Result<Value, common::json::Error> read_checked_tree(std::string_view body);

// A look at the bytes alone that most request bodies pass: true only when read_checked_tree
// gives the empty tree, so that every check passes. The body must be plain JSON for it:
// strings with nothing escaped, integers of up to 18 digits, nesting a few dozen deep, and
// each member that a check looks at of the kind that passes. False says nothing.
bool plainly_passes(std::string_view body);

}  // namespace tessaloy::server
