// A command's blocking job whose exception ends the command, not the program: the reply is
// then `panicked` followed by the exception's text, as the page has always been told.
//
//   auto written = co_await run_guarded(inv.runtime(), [&] { return write(file); }, kPanicked);
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"
#include "src/lib/runtime.h"

namespace quorvane::commands {

// `job` gives a common::Result (or Status), run on the blocking pool; its value unchanged,
// or the error `panicked` + what() when it throws.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_guarded(lib::Runtime& runtime, F job,
                                                             std::string_view panicked) {
  using R = std::invoke_result_t<F&>;
  // Named before it is awaited: GCC 12 destroys a temporary awaited in place twice.
  auto task = runtime.run_blocking(std::move(job));
  std::optional<R> outcome;
  std::string panic;
  try {
    outcome.emplace(co_await std::move(task));
  } catch (const std::exception& e) {
    panic = e.what();
  }
  if (!outcome) co_return common::Err{std::string(panicked) + panic};
  co_return std::move(*outcome);
}

}  // namespace quorvane::commands
