// One running program per user: the first start listens on a Unix socket in a private folder;
// a later start connects, asks the first to bring its main window forward, and ends.
//
// Thread safety: one object per process, used from the GUI thread.
#pragma once

#include <string>

#include "common/result.h"

namespace quorvane::shell {

class SingleInstance {
 public:
  enum class Role { kPrimary, kSecondary };

  // Becomes the primary, or, when a primary answers on `socket_path`, hands it a focus request
  // and comes back as the secondary. The socket's folder is created private to the user.
  static common::Result<SingleInstance> acquire(const std::string& socket_path);

  // The socket path for this user: under $XDG_RUNTIME_DIR, else under `fallback_dir`.
  static std::string default_socket_path(const std::string& fallback_dir);

  SingleInstance(SingleInstance&& other) noexcept;
  SingleInstance& operator=(SingleInstance&&) = delete;
  ~SingleInstance();

  Role role() const { return role_; }
  // The listening socket of the primary (for the event loop to watch); -1 for the secondary.
  int listen_fd() const { return fd_; }

  // Accepts one pending connection; true when it came from this user and asked for focus.
  bool accept_focus_request();

 private:
  SingleInstance(Role role, int fd, std::string path) : role_(role), fd_(fd), path_(std::move(path)) {}
  Role role_;
  int fd_;
  std::string path_;
};

}  // namespace quorvane::shell
