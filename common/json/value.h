// The project's one JSON value type. nlohmann::json keeps signed, unsigned and floating
// numbers apart, and its objects iterate in byte order of their member names.
#pragma once

#include <nlohmann/json.hpp>

namespace common::json {

using Value = nlohmann::json;
// For values whose members must keep the order in which they were inserted.
using OrderedValue = nlohmann::ordered_json;

}  // namespace common::json

// The members of both value types are compiled once, in value.cc and ordered_value.cc, for
// code built without optimisation (the tests): there, every unit that touched a value emitted
// its own copy of every member it used (construction, comparison, access, the writer), up to
// a third of a test unit's time. Optimised code instantiates what it inlines whatever this
// says, so it is left as it was and the libraries' code does not change.
#if !defined(__OPTIMIZE__)
extern template class nlohmann::basic_json<>;
extern template class nlohmann::basic_json<nlohmann::ordered_map>;
#endif

// Reading and writing text (lexer, parser, the value builders, the writer) are large and
// never inlined, yet every optimised unit that parsed or dumped a value compiled its own copy
// of them: they too are compiled once, in those two files, for the two inputs text comes from.
#define QV_JSON_VALUE_TEXT_CODE(KIND, J)                                                         \
  KIND template class nlohmann::detail::lexer<J, nlohmann::detail::iterator_input_adapter<const char*>>;  \
  KIND template class nlohmann::detail::lexer<J, nlohmann::detail::iterator_input_adapter<           \
                                                     std::string::const_iterator>>;               \
  KIND template class nlohmann::detail::parser<J, nlohmann::detail::iterator_input_adapter<const char*>>; \
  KIND template class nlohmann::detail::parser<J, nlohmann::detail::iterator_input_adapter<          \
                                                      std::string::const_iterator>>;              \
  KIND template class nlohmann::detail::json_sax_dom_parser<J>;                                \
  KIND template class nlohmann::detail::json_sax_dom_callback_parser<J>;                       \
  KIND template class nlohmann::detail::serializer<J>;
QV_JSON_VALUE_TEXT_CODE(extern, nlohmann::json)
QV_JSON_VALUE_TEXT_CODE(extern, nlohmann::ordered_json)
