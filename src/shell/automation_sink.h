// The command sink used while automation is switched on: the program's own sink, plus
// `automation_count` (sends 1..count on its `onEvent` channel, from a thread of its own when
// `fromThread` is true), which the end-to-end tests use to check channel delivery and replies
// through the real shell.
//
// Thread safety: `invoke` may be called from any thread.
#pragma once

#include <mutex>
#include <optional>
#include <thread>
#include <vector>
#include <string>

#include <nlohmann/json.hpp>

#include "src/lib/command_sink.h"

namespace quorvane::shell {

// The channel id that an argument value names ("__CHANNEL__:7"), if it names one.
std::optional<uint32_t> channel_id(const nlohmann::json& value);

class AutomationSink : public lib::CommandSink {
 public:
  explicit AutomationSink(lib::CommandSink& inner) : inner_(inner) {}
  ~AutomationSink() override;
  void invoke(const std::string& name, const std::string& args_json, const std::string& window_label,
              std::function<std::shared_ptr<lib::Channel>(uint32_t id)> channel_for, lib::Reply reply) override;

 private:
  lib::CommandSink& inner_;
  std::mutex mu_;
  std::vector<std::thread> threads_;
};

}  // namespace quorvane::shell
