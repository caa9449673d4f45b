// What the state-store commands share: they run on the blocking pool (a setter may wait for
// `PROFILE_STATE_LOCK` and writes the store file), read their arguments before touching the
// store, and are handed the application handle when they are registered.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/json/value.h"
#include "common/result.h"
#include "src/lib/app_handle.h"
#include "src/commands/storage/state_store.h"
#include "src/lib/dispatcher.h"

namespace quorvane::commands::storage {

// A command body: reads its arguments, then works on the store of `app`; runs on a pool thread.
using BlockingCommand = std::function<lib::CommandResult(const lib::AppHandle& app, const lib::Invocation&)>;

// The command as a task that runs `body` with `app` on the blocking pool, holding no lock
// across the hop back.
lib::AsyncHandler on_blocking_pool(const lib::AppHandle& app, BlockingCommand body);

// `add(name, body)`: registers `body` under `name` as a blocking-pool command on `app`.
inline auto pool_commands(lib::CommandTable& table, const lib::AppHandle& app) {
  return [&table, &app](const char* name, BlockingCommand body) {
    table.add_async(name, on_blocking_pool(app, std::move(body)));
  };
}

// A required argument of any JSON type: present (null included) gives its value; missing
// gives the shell's missing-key error.
common::Result<common::json::Value> any_arg(const lib::Invocation& inv, std::string_view key);

// The profile write of a command whose change is a pure operation on the profile state:
// `change(state)` gives the new state or an error text. Answers null.
template <class Change>
lib::CommandResult replace_profile_state(const lib::AppHandle& app, const std::string& profile,
                                         Change change);

// The member `name` of `object`, or null when `object` is no object or lacks it.
inline const common::json::Value* object_member(const common::json::Value& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// The reply null.
inline lib::CommandResult null_reply() { return lib::ReplyJson(nullptr); }

template <class Change>
lib::CommandResult replace_profile_state(const lib::AppHandle& app, const std::string& profile,
                                         Change change) {
  QV_TRY(write_profile(app, profile, [&](common::json::Value& state)
                                          -> common::Result<common::json::Value> {
    state = QV_TRY(change(std::move(state)));
    return common::json::Value();
  }));
  return null_reply();
}

}  // namespace quorvane::commands::storage
