/*
 * Answers automation_count itself and forwards each other command untouched to the wrapped sink. A
 * counting run sends its numbers, closes the channel and then replies, either on the caller's
 * thread or on one the sink keeps until it is destroyed.
 */
#include "src/shell/automation_sink.h"

#include <algorithm>
#include <charconv>

#include "common/json/document.h"
#include "src/shell/bridge_protocol.h"

namespace quorvane::shell {

using nlohmann::json;

namespace {
std::string error_text(const std::string& message) { return common::json::dump(json(message)); }
}  // namespace

std::optional<uint32_t> channel_id(const json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& s = value.get_ref<const std::string&>();
  if (!s.starts_with(bridge::kChannelPrefix)) return std::nullopt;
  uint32_t id = 0;
  const char* begin = s.data() + bridge::kChannelPrefix.size();
  const char* end = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(begin, end, id);
  // from_chars stops at the first character that is not a digit, so "1x" leaves ptr short of end;
  // 99999999999 does not fit 32 bits and sets ec.
  if (ec != std::errc() || ptr != end || begin == end) return std::nullopt;
  return id;
}

void AutomationSink::invoke(const std::string& name, const std::string& args_json, const std::string& window_label,
                            std::function<std::shared_ptr<lib::Channel>(uint32_t)> channel_for, lib::Reply reply) {
  if (name != "automation_count") {
    return inner_.invoke(name, args_json, window_label, std::move(channel_for), std::move(reply));
  }
  // Text that does not parse becomes a null value, which fails is_object and ends in the error
  // reply below.
  json args = common::json::parse_document(args_json).value_or(json());
  auto id = args.is_object() && args.contains("onEvent") ? channel_id(args["onEvent"]) : std::nullopt;
  std::shared_ptr<lib::Channel> channel = id ? channel_for(*id) : nullptr;
  if (!channel) return reply(false, error_text("automation_count needs an onEvent channel"));
  int64_t count = 3;
  if (auto it = args.find("count"); it != args.end() && it->is_number_integer()) {
    // A count of -5 becomes 0, which only closes the channel and replies; 20000 becomes 10000.
    count = std::clamp<int64_t>(it->get<int64_t>(), 0, 10000);
  }
  // The lambda owns its channel and reply, since on a thread it outlives this call.
  auto run = [channel, count, reply = std::move(reply)] {
    for (int64_t i = 1; i <= count; ++i) channel->send(std::to_string(i));
    channel->close();
    reply(true, "null");
  };
  if (auto it = args.find("fromThread"); it != args.end() && it->is_boolean() && it->get<bool>()) {
    std::lock_guard<std::mutex> lock(mu_);
    threads_.emplace_back(std::move(run));
    return;
  }
  run();
}

AutomationSink::~AutomationSink() {
  std::lock_guard<std::mutex> lock(mu_);
  // Destroying a std::thread that is still joinable ends the program, so each one is joined first.
  for (std::thread& t : threads_) t.join();
}

}  // namespace quorvane::shell
