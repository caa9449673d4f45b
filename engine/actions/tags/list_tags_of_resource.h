// ListTagsOfResource: every tag of a table, in stored order (sorted by key once tagged).
// Reads only; runs on the caller's thread under the database's lock.
#pragma once

#include "engine/actions/tags/records.h"
#include "engine/errors/error.h"
#include "engine/storage/storage.h"

namespace tessaloy::actions::list_tags_of_resource {

errors::Result<ListTagsOfResourceResponse> execute(storage::Storage& store,
                                                   const ListTagsOfResourceRequest& request);

}  // namespace tessaloy::actions::list_tags_of_resource
