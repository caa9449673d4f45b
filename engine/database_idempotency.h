// The body of Database::with_idempotency, apart from database.h so that only its users
// read the transaction records and the idempotency cache. It needs nothing of Database
// but the cache, which it is handed, so this header stands below database.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "engine/actions/transact_write_items/idempotency.h"
#include "engine/actions/transact_write_items/records.h"

namespace tessaloy::actions::transact_write_items {

template <class F>
errors::Result<TransactWriteItemsResponse> run_once_per_token(IdempotencyCache& cache,
                                                              const std::optional<std::string>& token,
                                                              std::uint64_t request_hash, F&& run) {
  if (!token) return run();
  if (auto refused = check_client_request_token(*token)) return common::Err{std::move(*refused)};
  auto claim = cache.claim(*token, request_hash);
  if (claim.error) return common::Err{std::move(*claim.error)};
  if (claim.hit) return std::move(*claim.hit);
  // The claim is released on every way out; an exception from `run` frees the token.
  struct Release {
    IdempotencyCache* cache;
    const std::string* token;
    ~Release() {
      if (cache) cache->release(*token, nullptr);
    }
  } release{&cache, &*token};
  errors::Result<TransactWriteItemsResponse> result = run();
  release.cache = nullptr;
  cache.release(*token, result ? &result.value() : nullptr);
  return result;
}

}  // namespace tessaloy::actions::transact_write_items
