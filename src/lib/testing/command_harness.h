// One area's commands behind a dispatcher, with the application handle over a data
// directory the test chooses, driven the way the shell drives them. For tests only.
//
//   CommandHarness h(&settings::register_commands, [dir] { return Result<path>(dir); });
//   auto r = h.call("get_settings");   // r.ok, r.payload
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "src/lib/app_handle.h"
#include "src/lib/dispatcher.h"
#include "src/lib/runtime.h"
#include "src/lib/testing/fake_shell_host.h"
#include "src/lib/testing/test_driver.h"

namespace quorvane::lib::testing {

class CommandHarness {
 public:
  CommandHarness(const std::function<void(CommandTable&)>& register_commands,
                 DataDirResolver data_dir, Runtime::Options options = {1, 1})
      : runtime_(options) {
    handle_ = std::make_shared<AppHandle>(shell_, runtime_, services_, std::move(data_dir));
    services_.put(handle_);
    CommandTable table;
    register_commands(table);
    dispatcher_ = std::make_unique<Dispatcher>(std::move(table), services_, runtime_);
    driver_ = std::make_unique<TestDriver>(*dispatcher_);
  }
  // Tasks still running end before the services they use go away.
  ~CommandHarness() { runtime_.stop(); }

  CallReply call(const std::string& name, const std::string& args = "{}") {
    return driver_->call(name, args);
  }

  AppHandle& app() { return *handle_; }
  FakeShellHost& shell() { return shell_; }
  Runtime& runtime() { return runtime_; }
  Services& services() { return services_; }

 private:
  FakeShellHost shell_;
  Services services_;
  Runtime runtime_;
  std::shared_ptr<AppHandle> handle_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::unique_ptr<TestDriver> driver_;
};

}  // namespace quorvane::lib::testing
