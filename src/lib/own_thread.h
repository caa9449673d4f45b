// Running one job on a thread of its own, with a stack of a chosen size.
//
// Thread safety: no state; the caller's thread waits for the job.
#pragma once

#include <cstddef>
#include <functional>

#include "common/result.h"

namespace quorvane::lib {

// Runs `fn` on a thread of its own with a stack of `stack_bytes` and waits for it; an error
// when the thread cannot be started or `fn` fails. The application context is built so.
inline constexpr std::size_t kContextThreadStack = 8u * 1024u * 1024u;
inline constexpr int kContextThreadFailureExit = 101;
common::Status run_on_own_thread(std::size_t stack_bytes, const std::function<common::Status()>& fn);

}  // namespace quorvane::lib
