// UntagResource: removes the tags with the given keys from a table (keys that match no tag
// are ignored). One write after every check. Runs on the caller's thread under the
// database's lock.
#pragma once

#include "engine/actions/tags/records.h"
#include "engine/errors/error.h"
#include "engine/storage/storage.h"

namespace tessaloy::actions::untag_resource {

errors::Status execute(storage::Storage& store, const UntagResourceRequest& request);

}  // namespace tessaloy::actions::untag_resource
