// One blocking job on the runtime's pool, with an exception that escapes it (none is
// expected) caught at this edge and kept as its description. Shared by the cloud branch of
// DynamoService and the local-database branch, whose failure texts differ only in wording.
//
// Safe from any coroutine running on the runtime; `work` runs on a pool thread.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "src/lib/runtime.h"

namespace quorvane::dynamo {

// `work`'s value, or nothing with `failure` set to the escaped exception's description.
template <class F>
boost::asio::awaitable<std::optional<std::invoke_result_t<F&>>> run_caught(lib::Runtime& runtime, F work,
                                                                          std::string& failure) {
  std::optional<std::invoke_result_t<F&>> outcome;
  try {
    auto job = runtime.run_blocking(std::move(work));
    outcome.emplace(co_await std::move(job));
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown failure";
  }
  co_return outcome;
}

}  // namespace quorvane::dynamo
