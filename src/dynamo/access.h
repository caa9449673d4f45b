// Access: what an assistant may do with a data source. Apart from service.h because the
// stored connection policies name it without needing the data-source handle.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace quorvane::dynamo {

// The access an assistant policy grants, as JSON "readOnly" or "readWrite"; any other value
// is unreadable.
enum class Access : std::uint8_t { ReadOnly, ReadWrite };
constexpr std::array<std::string_view, 2> json_enum_names(Access) { return {"readOnly", "readWrite"}; }

}  // namespace quorvane::dynamo
