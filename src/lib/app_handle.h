// The application handle that commands and services receive (`appHandle`): the shell (to
// emit events, open dialogs, ...), the runtime, the managed services and the application
// data directory.
//
// Thread safety: every member may be used from any thread; the shell host's own contract
// applies to its calls.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "common/result.h"
#include "src/lib/app_data_dir.h"
#include "src/lib/services.h"
#include "src/lib/shell_host.h"

namespace quorvane::lib {

// Declared only: the handle passes the runtime on by reference; its header (all of Asio's
// scheduler) stays with the code that spawns or hops.
class Runtime;

using DataDirResolver = std::function<common::Result<std::filesystem::path>()>;

class AppHandle {
 public:
  AppHandle(ShellHost& shell, Runtime& runtime, Services& services, DataDirResolver data_dir)
      : shell_(shell), runtime_(runtime), services_(services), data_dir_(std::move(data_dir)) {}

  ShellHost& shell() const { return shell_; }
  Runtime& runtime() const { return runtime_; }
  Services& services() const { return services_; }

  // Resolved afresh on every call, like the shell's path resolver.
  common::Result<std::filesystem::path> app_data_dir() const { return data_dir_(); }
  std::string version() const { return kAppVersion; }

  void emit(const std::string& event, const std::string& payload_json) const {
    shell_.emit(event, payload_json);
  }

 private:
  ShellHost& shell_;
  Runtime& runtime_;
  Services& services_;
  DataDirResolver data_dir_;
};

}  // namespace quorvane::lib
