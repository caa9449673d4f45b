// The kinds of failure of the attribute-value reader that are not the JSON reader's own. Its
// reader failures carry them in `own`: the failures of a value's shape as
// common::json::Fault::Other, its refusals (more than one type, a number that does not
// read) as common::json::Fault::Validation.
#pragma once

#include <cstdint>

namespace tessaloy::types {

enum class ReadFault : std::uint8_t {
  kNone,
  kTooDeep,      // nested beyond the reader's depth
  kEmptyObject,  // {}
  kNoType,       // members, but none names a type
  kNotText,      // S, N or B holding something else than a string
  kWrongShape,   // another type holding the wrong kind of JSON value
  kBadBase64,    // B or BS text that is no base64
  kManyTypes,    // a refusal: more than one type named
  kBadNumber,    // a refusal: a number text that does not read or is out of range
};

}  // namespace tessaloy::types
