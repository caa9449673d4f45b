/*
 * Turns the text a page posts into checked values, and builds the scripts that carry replies,
 * events and channel messages back. Incoming text goes through parse_envelope for its reply
 * number, and the rest through parse_request; the answer text then leaves through a PageReply made
 * with that number. internals_script is the page's end of the same wire, so the names _reply,
 * _deliver, _event and _closeRequested must stay the same in it and in the script builders.
 * SequencedChannel and PageReply each hold a lock while delivering, which fixes the order and
 * stops late or repeated calls.
 */
#include "src/shell/bridge_protocol.h"

#include <cctype>

#include "common/json/document.h"
#include "common/json/record.h"

namespace quorvane::shell::bridge {

using nlohmann::json;

// The message in the result is a view into `text`, so the caller's buffer must outlive the
// Envelope. For "17:{}" the colon is at 2, the id grows from 1 to 17, and the message is "{}".
common::Result<Envelope> parse_envelope(std::string_view text) {
  // At most 15 digits: every number up to there is a JavaScript integer, well past what a page
  // posts in its lifetime.
  constexpr std::size_t kMaxDigits = 15;
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > kMaxDigits) {
    return common::Err{std::string("malformed bridge message")};
  }
  uint64_t id = 0;
  for (char c : text.substr(0, colon)) {
    if (c < '0' || c > '9') return common::Err{std::string("malformed bridge message")};
    // No overflow check is needed: fifteen digits give at most 999999999999999, far below the
    // 64-bit limit.
    id = id * 10 + static_cast<uint64_t>(c - '0');
  }
  // The page numbers its calls from 1, so 0 never names a waiting call.
  if (id == 0) return common::Err{std::string("malformed bridge message")};
  return Envelope{id, text.substr(colon + 1)};
}

// `kind` chooses which key holds the name, "cmd" or "op", and both kinds then share the same
// checks. Keys not looked up here are ignored.
common::Result<Request> parse_request(std::string_view text) {
  // The project's reader: numbers no double holds keep their digits on the way in.
  auto parsed = common::json::parse(text);
  if (!parsed || !parsed->is_object()) return common::Err{std::string("malformed bridge message")};
  json doc = std::move(parsed).value();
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
    // Missing and null arguments both become an empty object, which keeps Request::args an object
    // for whoever reads it.
    r.args = json::object();
  } else if (args->is_object()) {
    r.args = std::move(*args);
  } else {
    return common::Err{std::string("command arguments must be an object")};
  }
  if (auto ch = doc.find("channels"); ch != doc.end() && !ch->is_null()) {
    if (!ch->is_array()) return common::Err{std::string("malformed bridge message")};
    for (const json& id : *ch) {
      // The range is checked at 64 bits before narrowing; otherwise 4294967296 would wrap to
      // channel 0. Negative and fractional numbers already fail the unsigned test.
      if (!id.is_number_unsigned() || id.get<uint64_t>() > UINT32_MAX) {
        return common::Err{std::string("malformed bridge message")};
      }
      r.channels.push_back(id.get<uint32_t>());
    }
  }
  return r;
}

// The value is spliced in without being parsed, so it must already be valid JSON. The injected
// script compares the start of the reply with OK_PREFIX character by character, so a changed space
// or key order here would make it treat a success as an error.
std::string ok_reply(std::string_view value_json) {
  std::string out = "{\"ok\":true,\"value\":";
  out += value_json.empty() ? std::string_view("null") : value_json;
  out += "}";
  return out;
}

std::string error_reply(std::string_view message) {
  // Building the object through the JSON library escapes quotes in the message. With "ok" false
  // the text can't match the page's success prefix, so the page parses it and throws its "error"
  // text.
  return common::json::dump_replacing_invalid(json{{"ok", false}, {"error", std::string(message)}});
}

namespace {
// Event names are short; a table window's label carries its table name escaped byte by byte
// (up to 255 characters of up to 4 UTF-8 bytes, each byte at most 4 label characters).
constexpr std::size_t kMaxEventName = 256;
// The longest escaped table name takes 255 * 4 * 4 = 4080 characters, which leaves 16 for a prefix
// such as "table_".
constexpr std::size_t kMaxLabel = 4096;

bool valid_name(std::string_view s, std::size_t max) {
  if (s.empty() || s.size() > max) return false;
  // The bytes are read as unsigned because std::isalnum is undefined for negative values, which a
  // plain char may give for bytes above 127.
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
  return common::json::dump_replacing_invalid(value, /*ascii_only=*/true);
}

// Callers pass JSON text through here, so it is encoded a second time: the script literal yields
// the original text, and the page parses that itself.
std::string js_string(std::string_view text) { return js_value(json(std::string(text))); }

// The leading && test makes the script do nothing in a page that has no internals object. An empty
// payload is sent as null, because the page's JSON.parse fails on an empty text.
std::string event_script(std::string_view event, std::string_view payload_json) {
  return "window.__QUORVANE_INTERNALS__&&window.__QUORVANE_INTERNALS__._event(" + js_string(event) + "," +
         js_string(payload_json.empty() ? std::string_view("null") : payload_json) + ")";
}

std::string channel_message_script(uint32_t channel, uint64_t index, std::string_view message_json) {
  return "window.__QUORVANE_INTERNALS__&&window.__QUORVANE_INTERNALS__._deliver(" + std::to_string(channel) +
         ",{\"index\":" + std::to_string(index) + ",\"text\":" + js_string(message_json) + "})";
}

// `count` is one past the last index sent: after messages 0, 1 and 2 the end marker carries 3.
std::string channel_end_script(uint32_t channel, uint64_t count) {
  return "window.__QUORVANE_INTERNALS__&&window.__QUORVANE_INTERNALS__._deliver(" + std::to_string(channel) +
         ",{\"end\":" + std::to_string(count) + "})";
}

std::string reply_script(uint64_t reply_id, std::string_view reply_json) {
  return "window.__QUORVANE_INTERNALS__&&window.__QUORVANE_INTERNALS__._reply(" + std::to_string(reply_id) + "," +
         js_string(reply_json) + ")";
}

std::string close_requested_script() {
  return "window.__QUORVANE_INTERNALS__&&window.__QUORVANE_INTERNALS__._closeRequested()";
}

// The injected object is frozen and its window property is read-only, so later page scripts can't
// replace its methods. Until a name gets its first listener, its first 16 events are held and
// further ones dropped; after that, an event with no listener left is not held. A success reply is
// cut by length: {"ok":true,"value":5} loses its 19-character prefix and the final brace, leaving
// 5.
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
  // Calls waiting for their reply, by the number they were posted under.
  var replies = new Map();
  var nextReply = 1;
  var OK_PREFIX = '{"ok":true,"value":';
  // The reply's value as the native side wrote it, for a reader that keeps every digit.
  function postRaw(text) {
    return new Promise(function (resolve, reject) {
      var id = nextReply++;
      replies.set(id, resolve);
      var fail = function (err) { replies.delete(id); reject(err); };
      try {
        // The message handler's own answer carries nothing; the reply comes by _reply.
        Promise.resolve(handler.postMessage(id + ":" + text)).then(null, fail);
      } catch (err) {
        fail(err);
      }
    }).then(function (reply) {
      if (reply.lastIndexOf(OK_PREFIX, 0) === 0) return reply.slice(OK_PREFIX.length, -1);
      throw JSON.parse(reply).error;
    });
  }
  function post(message) {
    return postRaw(JSON.stringify(message)).then(function (text) { return JSON.parse(text); });
  }
  // Events and channel messages arrive as JSON text; `payload` and `message` read it on first use.
  function lazy(target, name, text) {
    var done = false, value;
    Object.defineProperty(target, name, {
      enumerable: false,
      get: function () { if (!done) { value = JSON.parse(text); done = true; } return value; }
    });
    return target;
  }
  function fire(entry, event, text) {
    var e = lazy({ event: event, payloadText: text }, "payload", text);
    try { entry.fn(e); } catch (err) { console.error(err); }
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
        held.forEach(function (text) {
          if (set.has(entry)) fire(entry, event, text);
        });
      }, 0);
    }
    return function () { set.delete(entry); };
  }
  var internals = {
    label: )JS" + js_value(std::string(label)) + R"JS(,
    post: post,
    postRaw: postRaw,
    registerCallback: function (fn) { var id = nextId++; callbacks.set(id, fn); return id; },
    unregisterCallback: function (id) { callbacks.delete(id); },
    listen: listen,
    _deliver: function (id, data) {
      var fn = callbacks.get(id);
      if (!fn) return;
      if (typeof data.text === "string") lazy(data, "message", data.text);
      fn(data);
    },
    _reply: function (id, text) {
      var resolve = replies.get(id);
      if (!resolve) return;
      replies.delete(id);
      resolve(text);
    },
    _event: function (event, text) {
      var set = listeners.get(event);
      if (!heard.has(event)) {
        var held = early.get(event) || [];
        if (held.length < EARLY_PER_EVENT) held.push(text);
        early.set(event, held);
        return;
      }
      if (!set) return;
      Array.from(set).forEach(function (entry) { fire(entry, event, text); });
    },
    _closeRequested: function () {
      internals._event("window-close-requested", "null");
    }
  };
  Object.defineProperty(window, "__QUORVANE_INTERNALS__", { value: Object.freeze(internals) });
})();)JS";
}

// False can mean text that is not JSON, a closed channel or a page that is gone. Rejected text
// uses up no number, so the page sees no gap.
bool SequencedChannel::send(const std::string& message_json) {
  // Checked, never re-read: the text reaches the page with every digit it holds.
  if (!common::json::is_document(message_json)) return false;
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) return false;
  // Numbering and handing over under one lock keeps the order of delivery that of sending.
  bool alive = deliver_(channel_message_script(id_, next_, message_json));
  // The number advances even if delivery failed, so it counts the messages handed over rather than
  // those that arrived.
  ++next_;
  return alive;
}

// Copies share one State through the pointer, which is what makes the first answer count across
// all of them.
PageReply::PageReply(uint64_t reply_id, Deliver deliver)
    : reply_id_(reply_id), deliver_(std::move(deliver)), state_(std::make_shared<State>()) {}

void PageReply::operator()(const std::string& reply_json) const {
  // Handed over under the lock, so a second caller cannot slip past while the first delivers.
  std::lock_guard<std::mutex> lock(state_->mu);
  if (state_->answered) return;
  // The answer is used up whatever deliver_ returns; a failed delivery is not tried again.
  state_->answered = true;
  deliver_(reply_script(reply_id_, reply_json));
}

// The destructor calls this too, so an explicit close followed by destruction must send just one
// end marker. deliver_ runs with mu_ held here and in send, so it must not call back into the same
// channel: the mutex is not recursive.
void SequencedChannel::close() {
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) return;
  closed_ = true;
  deliver_(channel_end_script(id_, next_));
}

}  // namespace quorvane::shell::bridge
