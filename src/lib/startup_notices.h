// Startup notices: the sentences the main window shows once after start, such as that a
// state file could not be read and is kept as it is. Start-up adds them; the command
// get_startup_notices hands them over and empties the list, so each is shown once.
//
// Thread safety: one mutex; any thread may add or take.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::lib {

class StartupNotices {
 public:
  void add(std::string text) {
    std::lock_guard lock(mu_);
    notices_.push_back(std::move(text));
  }
  // Every notice not yet taken, oldest first; the list is empty afterwards.
  std::vector<std::string> take() {
    std::lock_guard lock(mu_);
    return std::exchange(notices_, {});
  }

 private:
  std::mutex mu_;
  std::vector<std::string> notices_;
};

}  // namespace quorvane::lib
