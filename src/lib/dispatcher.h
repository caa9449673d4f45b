// The command dispatcher: routes a command from the user interface by its exact snake_case
// name to one handler, with one JSON argument object whose keys are camelCase.
//
// A handler is registered once, in one line, as either
//   - synchronous: runs to completion inside `invoke`, on the calling (event-loop) thread;
//     only the ten loop-thread commands of `kLoopThreadCommands` may be registered so;
//   - asynchronous: started as a task on the runtime; `invoke` returns at once and keeps no
//     handle; the task's value becomes the reply.
// A reply is the result's JSON (null for none) or the error message as a JSON string.
//
//   table.add_sync("get_settings", &settings::get_settings);
//   table.add_async("list_tables", &tables::list_tables);
//
// Handlers read their arguments through the `Invocation`; the services a handler uses are
// its own parameters, bound when the table is filled:
//   auto name = QV_TRY(inv.arg<std::string>("tableName"));
//   auto profile = QV_TRY(inv.opt<std::string>("profile"));
//   table.add_sync("get_capacity_stats", std::bind_front(&get_capacity_stats, std::ref(metrics)));
//
// Thread safety: the table is filled before the dispatcher is built and never changes; the
// dispatcher itself may be invoked from any thread. The services and the runtime outlive
// the dispatcher's tasks: stop the runtime before they go away.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "common/result.h"
#include "src/lib/command_sink.h"
#include "src/lib/json_read.h"

namespace quorvane::lib {

// Declared only: an invocation carries a pointer to the runtime, and the runtime's header
// brings the whole of Asio's scheduler into every command; handlers that spawn or hop to
// the blocking pool include src/lib/runtime.h themselves.
class Runtime;
// Declared only: most handlers are bound to the application handle when they are registered.
class AppHandle;

using Json = nlohmann::json;
// Replies keep the member order they were built with: records declare theirs, and plain
// values (byte-ordered objects) convert with their order unchanged.
using ReplyJson = nlohmann::ordered_json;
using CommandResult = common::Result<ReplyJson, std::string>;

// The commands that run to completion on the event-loop thread; all others are tasks.
inline constexpr std::array<std::string_view, 10> kLoopThreadCommands = {
    "get_settings",          "save_settings",         "get_operation_history",
    "clear_operation_history", "delete_history_entry", "get_capacity_stats",
    "clear_session_metrics", "track_telemetry_event", "set_telemetry_consent",
    "get_telemetry_consent",
};
bool is_loop_thread_command(std::string_view name);

// The reply to a command no handler is registered for.
std::string unknown_command_text(std::string_view name);
// "invalid args `{key}` for command `{cmd}`: {reason}"
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason);
// "command {cmd} missing required key {key}"
std::string missing_key_text(std::string_view command, std::string_view key);

class Invocation {
 public:
  Invocation(std::string command, Json args, std::string window_label,
             std::function<std::shared_ptr<Channel>(uint32_t)> channel_for, Runtime* runtime)
      : command_(std::move(command)),
        args_(std::move(args)),
        window_label_(std::move(window_label)),
        channel_for_(std::move(channel_for)),
        runtime_(runtime) {}

  const std::string& command() const { return command_; }
  const Json& args() const { return args_; }
  const std::string& window_label() const { return window_label_; }
  Runtime& runtime() const { return *runtime_; }

  // A required argument: missing (or null, unless T is itself optional) fails with the
  // missing-key text; a value of the wrong type or range with the reader's text.
  template <class T>
  common::Result<T> arg(std::string_view key) const {
    return read_arg<T>(key, [](const Json& v) { return json_read::read<T>(v); });
  }

  // As arg, moving the member out of the arguments instead of copying it (for the items a
  // write sends): the member is given up, and reading it again finds what is left.
  template <class T>
  common::Result<T> take(std::string_view key) {
    // The arguments are this invocation's own, so the member may be written.
    return read_arg<T>(key, [](const Json& v) { return json_read::take<T>(const_cast<Json&>(v)); });
  }

  // An optional argument: missing or null is none.
  template <class T>
  common::Result<std::optional<T>> opt(std::string_view key) const {
    return arg<std::optional<T>>(key);
  }

  // The channel named by argument `key` (`onEvent`): the page sends a channel id there.
  common::Result<std::shared_ptr<Channel>> channel(std::string_view key) const;

 private:
  template <class T>
  static constexpr bool is_optional = json_read::is_optional_v<T>;

  const Json* find(std::string_view key) const;

  template <class T, class Read>
  common::Result<T> read_arg(std::string_view key, Read read) const {
    const Json* v = find(key);
    if (v == nullptr || (v->is_null() && !is_optional<T>)) {
      if constexpr (is_optional<T>) {
        return T{};
      } else {
        return common::Err{invalid_args_text(key, command_, missing_key_text(command_, key))};
      }
    }
    auto r = read(*v);
    if (!r) return common::Err{invalid_args_text(key, command_, r.error())};
    return std::move(r).value();
  }

  std::string command_;
  Json args_;
  std::string window_label_;
  std::function<std::shared_ptr<Channel>(uint32_t)> channel_for_;
  Runtime* runtime_;
};

using SyncHandler = std::function<CommandResult(const Invocation&)>;
using AsyncHandler = std::function<boost::asio::awaitable<CommandResult>(Invocation)>;

class CommandTable {
 public:
  // Registration is a start-up fault when it breaks the threading rule or repeats a name;
  // both are refused (false) and the first registration stays.
  bool add_sync(std::string name, SyncHandler handler);
  bool add_async(std::string name, AsyncHandler handler);

  struct Entry {
    bool sync = false;
    SyncHandler sync_handler;
    AsyncHandler async_handler;
  };
  const Entry* find(const std::string& name) const;
  std::size_t size() const { return entries_.size(); }

 private:
  std::map<std::string, Entry, std::less<>> entries_;
};

class Dispatcher : public CommandSink {
 public:
  Dispatcher(CommandTable table, Runtime& runtime) : table_(std::move(table)), runtime_(runtime) {}

  void invoke(const std::string& name, const std::string& args_json,
              const std::string& window_label,
              std::function<std::shared_ptr<Channel>(uint32_t id)> channel_for,
              Reply reply) override;

 private:
  CommandTable table_;
  Runtime& runtime_;
};

// The reply payloads: the value's compact JSON, or the message as a JSON string.
std::string reply_ok_payload(const ReplyJson& value);
std::string reply_error_payload(const std::string& message);

}  // namespace quorvane::lib
