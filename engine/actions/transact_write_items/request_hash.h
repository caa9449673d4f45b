// The fingerprint of a TransactWriteItems request under a client token: SipHash-1-3 with
// both keys zero over the canonical text of the request's entries (the compact JSON of
// their JSON-value form), prefixed with that text's length as 8 little-endian bytes. Only
// the entries count: the token and the Return* choices do not. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/actions/transact_write_items/records.h"

namespace tessaloy::actions::transact_write_items {

// The canonical text of the entries.
std::string canonical_request_text(const std::vector<TransactWriteItem>& entries);

// SipHash-1-3 (keys 0, 0) of the length-prefixed text.
std::uint64_t hash_canonical_text(std::string_view text);

// hash_canonical_text(canonical_request_text(entries)).
std::uint64_t request_hash(const std::vector<TransactWriteItem>& entries);

}  // namespace tessaloy::actions::transact_write_items
