// TagResource: merges tags into a table's tags by key (a later tag replaces an earlier one
// of the same key), at most 50 after the merge. Every check comes before the one write, so
// a refused request changes nothing. Runs on the caller's thread under the database's lock.
#pragma once

#include "engine/actions/tags/records.h"
#include "engine/errors/error.h"
#include "engine/storage/storage.h"

namespace tessaloy::actions::tag_resource {

errors::Result<TagResourceResponse> execute(storage::Storage& store,
                                            const TagResourceRequest& request);

// Length of a tag key or value as its limits count it: Unicode characters of the UTF-8
// text (bytes for ASCII).
std::size_t tag_text_length(std::string_view text);

}  // namespace tessaloy::actions::tag_resource
