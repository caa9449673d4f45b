// The body of Database::with_idempotency, apart from database.h so that only its users
// read the transaction records and the idempotency cache.
#pragma once

#include "engine/actions/transact_write_items/idempotency.h"
#include "engine/actions/transact_write_items/records.h"
#include "engine/database.h"

namespace tessaloy {

template <class F>
errors::Result<TransactWriteItemsResponse> Database::with_idempotency(
    const std::optional<std::string>& token, std::uint64_t request_hash, F&& run) {
  if (!token) return run();
  if (auto refused = actions::transact_write_items::check_client_request_token(*token))
    return common::Err{std::move(*refused)};
  auto claim = idempotency_cache_->claim(*token, request_hash);
  if (claim.error) return common::Err{std::move(*claim.error)};
  if (claim.hit) return std::move(*claim.hit);
  // The claim is released on every way out; an exception from `run` frees the token.
  struct Release {
    actions::transact_write_items::IdempotencyCache* cache;
    const std::string* token;
    ~Release() {
      if (cache) cache->release(*token, nullptr);
    }
  } release{idempotency_cache_.get(), &*token};
  errors::Result<TransactWriteItemsResponse> result = run();
  release.cache = nullptr;
  idempotency_cache_->release(*token, result ? &result.value() : nullptr);
  return result;
}

}  // namespace tessaloy
