// Diagnostic events of the request handler, under the target "tessaloy::server". They are
// for diagnostics only: with no receiver installed (the default) they cost one atomic load
// and produce nothing.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tessaloy::server {

inline constexpr std::string_view kEventTarget = "tessaloy::server";

enum class EventLevel { Trace, Debug, Warn };

struct Event {
  EventLevel level = EventLevel::Debug;
  std::string_view message;    // "request", "request body", "response", ...
  std::string_view operation;
  // The event's other field: `body_len` or `status` (numbers), or `body` (text).
  std::string_view field;
  long long number = 0;
  std::string_view text;
};

using EventReceiver = std::function<void(const Event&)>;

// Installs (or, with an empty function, removes) the process-wide receiver. Thread-safe;
// the receiver may be called from any thread, concurrently.
void set_event_receiver(EventReceiver receiver);

bool events_enabled();
void emit_event(const Event& event);

}  // namespace tessaloy::server
