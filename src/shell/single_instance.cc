/*
 * Settles which start is the primary, with a Unix socket file as the meeting point. A start first
 * asks whoever listens at the path for focus: an answer makes it the secondary, and otherwise it
 * replaces the file and listens there itself. The primary must call accept_focus_request when its
 * listening descriptor becomes readable, because a later start waits for the acknowledgement sent
 * there. Request and acknowledgement both end in a newline, which ends the reading on either side.
 */
#include "src/shell/single_instance.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace quorvane::shell {

namespace {

constexpr char kFocusRequest[] = "focus\n";
constexpr char kAck[] = "ok\n";

bool make_address(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // A path exactly as long as the array is refused too: the terminating zero needs the last byte.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Reads up to `n` bytes, waiting at most `timeout_ms` in all.
std::string read_some(int fd, size_t n, int timeout_ms) {
  std::string out;
  char buf[16];
  while (out.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) break;
    ssize_t got = read(fd, buf, std::min(sizeof buf, n - out.size()));
    // Zero means the peer closed, negative an error. What came before is still returned, and a
    // partial message fails the caller's comparison.
    if (got <= 0) break;
    out.append(buf, static_cast<size_t>(got));
    if (out.back() == '\n') break;
  }
  return out;
}

// Asks a running primary for focus: true when one answered.
bool ask_primary(const sockaddr_un& addr) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // The chain stops at the first failure, so a path without a listener fails at connect without
  // the wait for an answer. The lengths leave out the terminating zero.
  bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
            write(fd, kFocusRequest, sizeof kFocusRequest - 1) == static_cast<ssize_t>(sizeof kFocusRequest - 1) &&
            read_some(fd, sizeof kAck - 1, 2000) == kAck;
  close(fd);
  return ok;
}

// The error code is not consulted: stat decides, whether the folder is new or was already there.
common::Result<void> private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return common::Err{"cannot create " + dir.string()};
  if (st.st_uid != geteuid()) return common::Err{dir.string() + " belongs to another user"};
  // Any group or other bit counts: 0755 & 0077 is 0055, so the mode is set to 0700.
  if ((st.st_mode & 0077) != 0 && chmod(dir.c_str(), 0700) != 0) {
    return common::Err{"cannot make " + dir.string() + " private"};
  }
  return {};
}

}  // namespace

std::string SingleInstance::default_socket_path(const std::string& fallback_dir) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::filesystem::path base = runtime && *runtime ? std::filesystem::path(runtime) / "com.quorvane.desktop"
                                                   : std::filesystem::path(fallback_dir);
  return (base / "instance.sock").string();
}

common::Result<SingleInstance> SingleInstance::acquire(const std::string& socket_path) {
  sockaddr_un addr;
  if (!make_address(socket_path, addr)) return common::Err{"socket path too long: " + socket_path};
  if (auto r = private_dir(std::filesystem::path(socket_path).parent_path()); !r) return common::Err{r.error()};
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (ask_primary(addr)) return SingleInstance(Role::kSecondary, -1, socket_path);
    // Non-blocking, so that accepting with no connection pending returns at once instead of
    // holding up the event loop.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return common::Err{std::string("socket: ") + std::strerror(errno)};
    // Nobody answered: a socket file left by a program that ended is stale.
    unlink(socket_path.c_str());
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 && listen(fd, 8) == 0) {
      return SingleInstance(Role::kPrimary, fd, socket_path);
    }
    // Saved first, because close may overwrite errno.
    int err = errno;
    close(fd);
    if (err != EADDRINUSE) return common::Err{std::string("bind: ") + std::strerror(err)};
    // Another start won the race; ask it on the next pass.
    usleep(50 * 1000);
  }
  return common::Err{std::string("no running instance answered and the socket is taken")};
}

// The emptied source holds no descriptor, so its destructor neither closes the socket nor removes
// the file.
SingleInstance::SingleInstance(SingleInstance&& other) noexcept
    : role_(other.role_), fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
  other.path_.clear();
}

// A secondary has descriptor -1 and so leaves the primary's socket file in place.
SingleInstance::~SingleInstance() {
  if (fd_ >= 0) {
    close(fd_);
    if (role_ == Role::kPrimary && !path_.empty()) unlink(path_.c_str());
  }
}

bool SingleInstance::accept_focus_request() {
  int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) return false;
  // Only the same user may bring our window forward.
  ucred cred{};
  socklen_t len = sizeof cred;
  // The peer's user is checked before anything is read, so another user's connection is dropped
  // without waiting for its message.
  bool ok = getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == geteuid() &&
            read_some(c, sizeof kFocusRequest - 1, 1000) == kFocusRequest;
  // ask_primary reports a running primary only after reading this.
  if (ok) (void)!write(c, kAck, sizeof kAck - 1);
  close(c);
  return ok;
}

}  // namespace quorvane::shell
