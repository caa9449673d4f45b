// The project's one JSON value type. nlohmann::json keeps signed, unsigned and floating
// numbers apart, and its objects iterate in byte order of their member names.
#pragma once

#include <nlohmann/json.hpp>

namespace common::json {

using Value = nlohmann::json;
// For values whose members must keep the order in which they were inserted.
using OrderedValue = nlohmann::ordered_json;

}  // namespace common::json

// The members of both value types are compiled once, in value.cc, for code built without
// optimisation (the tests): there, every unit that touched a value emitted its own copy of
// every member it used (construction, comparison, access, the writer), up to a third of a
// test unit's time. Optimised code instantiates what it inlines whatever this says, so it
// is left as it was and the libraries' code does not change.
#if !defined(__OPTIMIZE__)
extern template class nlohmann::basic_json<>;
extern template class nlohmann::basic_json<nlohmann::ordered_map>;
#endif
