// One area's commands behind a dispatcher, with the application handle over a data
// directory the test chooses, driven the way the shell drives them. For tests only.
//
//   CommandHarness h(&settings::register_commands, [dir] { return Result<path>(dir); });
//   h.services().put(notices);         // before the first call
//   auto r = h.call("get_settings");   // r.ok, r.payload
//
// The table is filled at the first call, with the services put by then; an area whose
// services are missing is left out, so its commands are unknown.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "src/lib/app_handle.h"
#include "src/lib/dispatcher.h"
#include "src/lib/runtime.h"
#include "src/lib/services.h"
#include "src/lib/testing/fake_shell_host.h"
#include "src/lib/testing/test_driver.h"

namespace quorvane::lib::testing {

class CommandHarness {
 public:
  CommandHarness(std::function<void(Registration&)> register_commands, DataDirResolver data_dir,
                 Runtime::Options options = {1, 1})
      : runtime_(options), register_(std::move(register_commands)) {
    handle_ = std::make_shared<AppHandle>(shell_, runtime_, services_, std::move(data_dir));
    services_.put(handle_);
  }
  // One area, registered with the services its register function names.
  template <class... P>
  CommandHarness(void (*register_area)(CommandTable&, P...), DataDirResolver data_dir,
                 Runtime::Options options = {1, 1})
      : CommandHarness([register_area](Registration& r) { r.add(register_area); }, std::move(data_dir),
                       options) {}
  // Tasks still running end before the services they use go away.
  ~CommandHarness() { runtime_.stop(); }

  CallReply call(const std::string& name, const std::string& args = "{}") {
    std::call_once(registered_, [this] {
      CommandTable table;
      Registration registration(table, services_);
      register_(registration);
      dispatcher_ = std::make_unique<Dispatcher>(std::move(table), runtime_);
      driver_ = std::make_unique<TestDriver>(*dispatcher_);
    });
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
  std::function<void(Registration&)> register_;
  std::once_flag registered_;
  std::shared_ptr<AppHandle> handle_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::unique_ptr<TestDriver> driver_;
};

}  // namespace quorvane::lib::testing
