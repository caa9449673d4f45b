#include "src/shell/bridge_protocol.h"

#include <cctype>

namespace quorvane::shell::bridge {

using nlohmann::json;

common::Result<Request> parse_request(std::string_view text) {
  json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return common::Err{std::string("malformed bridge message")};
  Request r;
  auto kind = doc.find("kind");
  if (kind == doc.end() || !kind->is_string()) return common::Err{std::string("malformed bridge message")};
  const char* name_key = nullptr;
  if (*kind == "command") {
    r.kind = Request::Kind::kCommand;
    name_key = "cmd";
  } else if (*kind == "platform") {
    r.kind = Request::Kind::kPlatform;
    name_key = "op";
  } else {
    return common::Err{std::string("malformed bridge message")};
  }
  auto name = doc.find(name_key);
  if (name == doc.end() || !name->is_string() || name->get_ref<const std::string&>().empty()) {
    return common::Err{std::string("malformed bridge message")};
  }
  r.name = name->get<std::string>();
  auto args = doc.find("args");
  if (args == doc.end() || args->is_null()) {
    r.args = json::object();
  } else if (args->is_object()) {
    r.args = std::move(*args);
  } else {
    return common::Err{std::string("command arguments must be an object")};
  }
  if (auto ch = doc.find("channels"); ch != doc.end() && !ch->is_null()) {
    if (!ch->is_array()) return common::Err{std::string("malformed bridge message")};
    for (const json& id : *ch) {
      if (!id.is_number_unsigned() || id.get<uint64_t>() > UINT32_MAX) {
        return common::Err{std::string("malformed bridge message")};
      }
      r.channels.push_back(id.get<uint32_t>());
    }
  }
  return r;
}

std::string ok_reply(std::string_view value_json) {
  std::string out = "{\"ok\":true,\"value\":";
  out += value_json.empty() ? std::string_view("null") : value_json;
  out += "}";
  return out;
}

std::string error_reply(std::string_view message) {
  return json{{"ok", false}, {"error", std::string(message)}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

namespace {
// Event names are short; a table window's label carries its table name escaped byte by byte
// (up to 255 characters of up to 4 UTF-8 bytes, each byte at most 4 label characters).
constexpr std::size_t kMaxEventName = 256;
constexpr std::size_t kMaxLabel = 4096;

bool valid_name(std::string_view s, std::size_t max) {
  if (s.empty() || s.size() > max) return false;
  for (unsigned char c : s) {
    if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  }
  return true;
}
}  // namespace

bool valid_label(std::string_view label) { return valid_name(label, kMaxLabel); }
bool valid_event_name(std::string_view name) { return valid_name(name, kMaxEventName); }

std::string js_value(const json& value) {
  // ASCII-only JSON is a valid JavaScript expression whatever the strings hold (no raw
  // U+2028, no invalid UTF-8).
  return value.dump(-1, ' ', /*ensure_ascii=*/true, json::error_handler_t::replace);
}

std::string event_script(std::string_view event, const json& payload) {
  return "window.__QUORVANE_INTERNALS__&&window.__QUORVANE_INTERNALS__._event(" + js_value(std::string(event)) +
         "," + js_value(payload) + ")";
}

std::string channel_message_script(uint32_t channel, uint64_t index, const json& message) {
  return "window.__QUORVANE_INTERNALS__&&window.__QUORVANE_INTERNALS__._deliver(" + std::to_string(channel) +
         ",{\"index\":" + std::to_string(index) + ",\"message\":" + js_value(message) + "})";
}

std::string channel_end_script(uint32_t channel, uint64_t count) {
  return "window.__QUORVANE_INTERNALS__&&window.__QUORVANE_INTERNALS__._deliver(" + std::to_string(channel) +
         ",{\"end\":" + std::to_string(count) + "})";
}

std::string close_requested_script() {
  return "window.__QUORVANE_INTERNALS__&&window.__QUORVANE_INTERNALS__._closeRequested()";
}

std::string internals_script(std::string_view label) {
  return R"JS((function () {
  if (window.__QUORVANE_INTERNALS__) return;
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quorvane;
  if (!handler) return;
  var callbacks = new Map();
  var listeners = new Map();
  // Events that came before any listener of their name (the start-up work runs while the
  // page is still loading) wait for the first one, a few per name.
  var early = new Map();
  var heard = new Set();
  var EARLY_PER_EVENT = 16;
  var nextId = 1;
  function post(message) {
    return handler.postMessage(JSON.stringify(message)).then(function (text) {
      var reply = JSON.parse(text);
      if (reply.ok) return reply.value;
      throw reply.error;
    });
  }
  function listen(event, fn) {
    var set = listeners.get(event);
    if (!set) { set = new Set(); listeners.set(event, set); }
    var entry = { fn: fn };
    set.add(entry);
    heard.add(event);
    var held = early.get(event);
    if (held) {
      early.delete(event);
      // After the caller has its release function, as for any later event.
      setTimeout(function () {
        held.forEach(function (payload) {
          if (!set.has(entry)) return;
          try { entry.fn({ event: event, payload: payload }); } catch (e) { console.error(e); }
        });
      }, 0);
    }
    return function () { set.delete(entry); };
  }
  var internals = {
    label: )JS" + js_value(std::string(label)) + R"JS(,
    post: post,
    registerCallback: function (fn) { var id = nextId++; callbacks.set(id, fn); return id; },
    unregisterCallback: function (id) { callbacks.delete(id); },
    listen: listen,
    _deliver: function (id, data) { var fn = callbacks.get(id); if (fn) fn(data); },
    _event: function (event, payload) {
      var set = listeners.get(event);
      if (!heard.has(event)) {
        var held = early.get(event) || [];
        if (held.length < EARLY_PER_EVENT) held.push(payload);
        early.set(event, held);
        return;
      }
      if (!set) return;
      Array.from(set).forEach(function (entry) {
        try { entry.fn({ event: event, payload: payload }); } catch (e) { console.error(e); }
      });
    },
    _closeRequested: function () {
      internals._event("window-close-requested", null);
    }
  };
  Object.defineProperty(window, "__QUORVANE_INTERNALS__", { value: Object.freeze(internals) });
})();)JS";
}

bool SequencedChannel::send(const std::string& message_json) {
  json message = json::parse(message_json, nullptr, false);
  if (message.is_discarded()) return false;
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) return false;
  // Numbering and handing over under one lock keeps the order of delivery that of sending.
  bool alive = deliver_(channel_message_script(id_, next_, message));
  ++next_;
  return alive;
}

void SequencedChannel::close() {
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) return;
  closed_ = true;
  deliver_(channel_end_script(id_, next_));
}

}  // namespace quorvane::shell::bridge
