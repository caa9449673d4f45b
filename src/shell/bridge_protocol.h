// The wire between a page and the native side, without GTK: what a page posts, what it gets
// back, and the scripts that deliver events and channel messages to a page.
//
// A page posts one JSON text per call, after the number it waits for the reply under:
//   17:{"kind":"command","cmd":"get_settings","args":{...},"channels":[3]}
//   18:{"kind":"platform","op":"window.create","args":{...}}
// and receives, by a script run in the page, one JSON text under that number:
// {"ok":true,"value":...} or {"ok":false,"error":"text"}. The reply never travels back as a
// script value made by the native side: the web engine's script contexts in this process are
// its own, and a value kept for a later reply outlives the context it was made in.
// A channel travels inside `args` as the text "__CHANNEL__:<id>" and is declared in
// `channels`; messages reach the page as {"index":n,"text":"<JSON text>"}, the end as
// {"end":count}. Replies, event payloads and channel messages reach the page as JSON text
// (a reply's value is the text after {"ok":true,"value":), never as script literals, so
// the page reads numbers that no double holds with every digit.
//
// Thread safety: pure functions; SequencedChannel is safe to use from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "src/lib/shell_host.h"

namespace quorvane::shell::bridge {

inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

struct Request {
  enum class Kind { kCommand, kPlatform } kind = Kind::kCommand;
  std::string name;        // command name or platform operation
  nlohmann::json args;     // always an object
  std::vector<uint32_t> channels;
};

// A posted text split into the reply number (1 or more) and the message after the ":".
struct Envelope {
  uint64_t reply_id = 0;
  std::string_view message;
};
common::Result<Envelope> parse_envelope(std::string_view text);

// Reads one posted message.
common::Result<Request> parse_request(std::string_view text);

// The reply texts.
std::string ok_reply(std::string_view value_json);
std::string error_reply(std::string_view message);

// Window labels: letters, digits, "-", "/", ":" and "_"; event names the same.
bool valid_label(std::string_view label);
bool valid_event_name(std::string_view name);

// JSON text as a JavaScript expression, made safe to embed in a script whatever the bytes.
std::string js_value(const nlohmann::json& value);

// A text as a JavaScript string literal, safe to embed whatever the bytes.
std::string js_string(std::string_view text);

// The script that runs a page's listeners for an event; the payload is JSON text.
std::string event_script(std::string_view event, std::string_view payload_json);
// The scripts that hand a channel its next message (JSON text) and its end marker.
std::string channel_message_script(uint32_t channel, uint64_t index, std::string_view message_json);
std::string channel_end_script(uint32_t channel, uint64_t count);
// The script that hands a page the reply (JSON text) to the message it posted under `reply_id`.
std::string reply_script(uint64_t reply_id, std::string_view reply_json);
// The script that tells a page its window was asked to close.
std::string close_requested_script();

// The script injected into every page of the content scheme before the page's own scripts.
std::string internals_script(std::string_view label);

// One channel to a page. `deliver` runs a script in that page and answers false once the page
// is gone; messages are numbered from 0 in the order `send` is called.
class SequencedChannel : public lib::Channel {
 public:
  using Deliver = std::function<bool(std::string script)>;
  SequencedChannel(uint32_t id, Deliver deliver) : id_(id), deliver_(std::move(deliver)) {}
  ~SequencedChannel() override { close(); }

  bool send(const std::string& message_json) override;
  void close() override;
  uint32_t id() const override { return id_; }

 private:
  const uint32_t id_;
  Deliver deliver_;
  std::mutex mu_;
  uint64_t next_ = 0;
  bool closed_ = false;
};

// The reply to one posted message. Callable from any thread and copied freely; only the first
// call counts. It reaches the page through `deliver`, the same ordered path as the channel
// messages of the call, so a reply never overtakes the messages its command sent before it.
class PageReply {
 public:
  using Deliver = std::function<bool(std::string script)>;
  PageReply(uint64_t reply_id, Deliver deliver);
  void operator()(const std::string& reply_json) const;

 private:
  struct State {
    std::mutex mu;
    bool answered = false;
  };
  uint64_t reply_id_;
  Deliver deliver_;
  std::shared_ptr<State> state_;
};

}  // namespace quorvane::shell::bridge
