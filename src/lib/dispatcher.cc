/*
 * Takes a page's command call through lookup, argument parsing and the handler to its reply.
 * Registration splits the commands by whether their name is on the loop-thread list, so the table
 * entry alone decides if the handler runs inside invoke or in a coroutine spawned on the runtime.
 * Results and handler errors leave through the same deliver step, while an unknown name is
 * answered at once.
 */
#include "src/lib/dispatcher.h"

#include <algorithm>
#include <exception>

#include "common/json/writer.h"
#include "common/text/ascii.h"
#include "src/lib/runtime.h"

namespace quorvane::lib {

namespace {

constexpr std::string_view kUnknownCommand = "command {} not found";
constexpr std::string_view kInvalidArgs = "invalid args `{}` for command `{}`: {}";
constexpr std::string_view kMissingKey = "command {} missing required key {}";

// A handler that throws is a fault of that handler; the command still gets its one reply.
constexpr std::string_view kHandlerFault = "command {} failed: {}";

using common::text::fill;

}  // namespace

bool is_loop_thread_command(std::string_view name) {
  return std::find(kLoopThreadCommands.begin(), kLoopThreadCommands.end(), name) !=
         kLoopThreadCommands.end();
}

std::string unknown_command_text(std::string_view name) { return fill(kUnknownCommand, name); }

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason) {
  return fill(kInvalidArgs, {key, command, reason});
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  return fill(kMissingKey, {command, key});
}

const Json* Invocation::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  // The pointer refers into args_, so it must not be used after this invocation is gone or moved
  // from.
  return it == args_.end() ? nullptr : &*it;
}

common::Result<std::shared_ptr<Channel>> Invocation::channel(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr || v->is_null()) {
    // The missing-key text becomes the reason inside the invalid-args text, so the message names
    // both key and command twice.
    return common::Err{invalid_args_text(key, command_, missing_key_text(command_, key))};
  }
  // The page names a channel by its id: a number, an object {"id": n}, or the text
  // "__CHANNEL__:n".
  std::optional<std::uint32_t> id;
  // A number that does not read as a 32-bit unsigned value leaves id unset and ends in the common
  // error below.
  auto take = [&](const Json& n) {
    auto r = json_read::read<std::uint32_t>(n);
    if (r) id = *r;
  };
  if (v->is_number()) {
    take(*v);
  } else if (v->is_object() && v->contains("id")) {
    take((*v)["id"]);
  } else if (v->is_string()) {
    const auto& s = v->get_ref<const std::string&>();
    constexpr std::string_view prefix = "__CHANNEL__:";
    // Searching backwards from position 0 can match just at the start, so this tests for the
    // prefix. For "__CHANNEL__:7" the rest, "7", is parsed as JSON and gives id 7.
    if (s.rfind(prefix, 0) == 0) {
      if (auto n = common::json::parse(std::string_view(s).substr(prefix.size()))) take(*n);
    }
  }
  // A missing id, an empty lookup function and an id the lookup answers with null all lead to the
  // same error.
  std::shared_ptr<Channel> ch = (id && channel_for_) ? channel_for_(*id) : nullptr;
  if (!ch) {
    return common::Err{invalid_args_text(
        key, command_, json_read::invalid_type(*v, "a channel id created by the page"))};
  }
  return ch;
}

bool CommandTable::add_sync(std::string name, SyncHandler handler) {
  // A loop-thread name can be registered here alone and add_async refuses it, so a command cannot
  // end up on the wrong kind of thread through a mistaken registration.
  if (!is_loop_thread_command(name) || !handler) return false;
  Entry e;
  e.sync = true;
  e.sync_handler = std::move(handler);
  // emplace keeps an entry that is already there and reports false, so the first registration of a
  // name stands.
  return entries_.emplace(std::move(name), std::move(e)).second;
}

bool CommandTable::add_async(std::string name, AsyncHandler handler) {
  if (is_loop_thread_command(name) || !handler) return false;
  Entry e;
  e.async_handler = std::move(handler);
  return entries_.emplace(std::move(name), std::move(e)).second;
}

const CommandTable::Entry* CommandTable::find(const std::string& name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

std::string reply_ok_payload(const ReplyJson& value) { return common::json::to_string(value); }

std::string reply_error_payload(const std::string& message) {
  std::string out;
  common::json::write_string(out, message);
  return out;
}

namespace {

void deliver(const Reply& reply, CommandResult&& r) {
  if (r) {
    reply(true, reply_ok_payload(r.value()));
  } else {
    reply(false, reply_error_payload(r.error()));
  }
}

}  // namespace

void Dispatcher::invoke(const std::string& name, const std::string& args_json,
                        const std::string& window_label,
                        std::function<std::shared_ptr<Channel>(uint32_t id)> channel_for,
                        Reply reply) {
  const CommandTable::Entry* entry = table_.find(name);
  if (entry == nullptr) {
    reply(false, reply_error_payload(unknown_command_text(name)));
    return;
  }
  // An empty or non-object argument text reads as an object without keys, so every
  // required argument reports itself missing.
  Json args = Json::object();
  if (!args_json.empty()) {
    // Text that does not parse is treated like a non-object and also leaves args empty.
    auto parsed = common::json::parse(args_json);
    if (parsed && parsed->is_object()) args = std::move(parsed).value();
  }
  Invocation inv(name, std::move(args), window_label, std::move(channel_for), &runtime_);

  if (entry->sync) {
    // The handler runs on the caller's thread, and the reply is made before invoke returns. The
    // lambda turns an exception into an error result, so both outcomes share one deliver call.
    CommandResult r = [&]() -> CommandResult {
      try {
        return entry->sync_handler(inv);
      } catch (const std::exception& e) {
        return common::Err{fill(kHandlerFault, {name, e.what()})};
      }
    }();
    deliver(reply, std::move(r));
    return;
  }

  // Copied rather than moved, because the table entry must serve later calls. The coroutine may
  // run after invoke has returned, so it takes its own handler, invocation and reply.
  AsyncHandler handler = entry->async_handler;
  runtime_.spawn([handler = std::move(handler), inv = std::move(inv),
                  reply = std::move(reply)]() mutable -> boost::asio::awaitable<void> {
    // Taken before inv is moved into the handler, since the fault text needs the name afterwards.
    std::string command = inv.command();
    // A starting value that the handler's result or the catch block replaces.
    CommandResult r = common::Err{std::string()};
    try {
      r = co_await handler(std::move(inv));
    } catch (const std::exception& e) {
      r = common::Err{fill(kHandlerFault, {command, e.what()})};
    }
    deliver(reply, std::move(r));
  });
}

}  // namespace quorvane::lib
