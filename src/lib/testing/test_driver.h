// Runs commands through a dispatcher in-process, the way the shell does, and waits for the
// one reply. For tests only; the program has no such switch.
//
//   TestDriver driver(app->dispatcher());
//   auto r = driver.call("save_settings", R"({"settings":{"theme":"dark"}})");
//   EXPECT_TRUE(r.ok); EXPECT_EQ(r.payload, "null");
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "src/lib/command_sink.h"

namespace quorvane::lib::testing {

struct CallReply {
  bool ok = false;
  std::string payload;        // the reply's JSON text
  bool replied = false;       // false when no reply came within the time allowed
  std::thread::id reply_thread;
};

class TestDriver {
 public:
  explicit TestDriver(CommandSink& sink) : sink_(sink) {}

  // Channels the page would have created for the call, by id.
  void add_channel(std::shared_ptr<Channel> ch) { channels_[ch->id()] = std::move(ch); }

  CallReply call(const std::string& name, const std::string& args_json = "{}",
                 const std::string& window = "main",
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    struct State {
      std::mutex mu;
      std::condition_variable cv;
      CallReply reply;
    };
    auto state = std::make_shared<State>();
    auto channels = channels_;
    sink_.invoke(
        name, args_json, window,
        [channels](uint32_t id) -> std::shared_ptr<Channel> {
          auto it = channels.find(id);
          return it == channels.end() ? nullptr : it->second;
        },
        [state](bool ok, std::string payload) {
          std::lock_guard lock(state->mu);
          state->reply.ok = ok;
          state->reply.payload = std::move(payload);
          state->reply.replied = true;
          state->reply.reply_thread = std::this_thread::get_id();
          state->cv.notify_all();
        });
    std::unique_lock lock(state->mu);
    state->cv.wait_for(lock, timeout, [&] { return state->reply.replied; });
    return state->reply;
  }

 private:
  CommandSink& sink_;
  std::map<uint32_t, std::shared_ptr<Channel>> channels_;
};

}  // namespace quorvane::lib::testing
