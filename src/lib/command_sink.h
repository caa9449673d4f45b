// What the shell calls when a page invokes a command. The dispatcher implements it.
//
// `invoke` returns at once; `reply` is called exactly once, on any thread, with ok=true and
// the result's JSON text, or ok=false and the error message as a JSON string. The caller's
// window label comes from the web view that sent the message, never from the payload.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "src/lib/shell_host.h"

namespace quorvane::lib {

using Reply = std::function<void(bool ok, std::string payload_json)>;

class CommandSink {
 public:
  virtual ~CommandSink() = default;
  // `channels` maps channel ids the page created for this call to shell channels; commands
  // that stream take theirs from the argument named like the channel parameter (`onEvent`).
  virtual void invoke(const std::string& name, const std::string& args_json,
                      const std::string& window_label,
                      std::function<std::shared_ptr<Channel>(uint32_t id)> channel_for,
                      Reply reply) = 0;
};

}  // namespace quorvane::lib
