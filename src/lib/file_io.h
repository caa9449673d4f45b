// Whole-file reads and owner-only atomic writes, with the operating system's error number,
// for messages that quote the cause through os_error_text. Blocking; thread-safe (no state).
//
// Every file the program writes for the user is created here: a temporary sibling made new
// (a stale one, perhaps a link or of wider mode, is removed first) with mode 0600 before the
// first byte goes in, flushed to disk, then renamed over the target. A failure removes the
// temporary file and leaves the target as it was.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quorvane::lib {

// All bytes of the file at `path`, or errno of the open or read that failed.
inline common::Result<std::string, int> read_whole_file(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return common::Err{errno};
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return common::Err{err};
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// Which step of a private write failed, and errno.
struct FileWriteFailure {
  enum class Step { CreateTemp, Chmod, Write, Rename };
  Step step;
  int error;
};

// Writes all of `bytes` to `fd`; errno on failure.
inline common::Result<void, int> write_all_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return common::Err{errno};
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// A new temporary file at `temp`, open for writing with mode 0600 whatever the umask. A file
// already there is unlinked first and never followed, so its mode or owner cannot carry over.
inline common::Result<int, FileWriteFailure> create_private_temp(const std::string& temp) {
  using Step = FileWriteFailure::Step;
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return common::Err{FileWriteFailure{Step::CreateTemp, errno}};
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return common::Err{FileWriteFailure{Step::CreateTemp, errno}};
  if (::fchmod(fd, 0600) != 0) {
    int e = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return common::Err{FileWriteFailure{Step::Chmod, e}};
  }
  return fd;
}

// Flushes and closes `fd` (the temporary at `temp`) and renames it over `target`; on any
// failure the temporary is removed and `target` is untouched.
inline common::Result<void, FileWriteFailure> commit_private_temp(int fd, const std::string& temp,
                                                                  const std::string& target) {
  using Step = FileWriteFailure::Step;
  // The rename must not make a file whose bytes are not yet on disk visible.
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return common::Err{FileWriteFailure{Step::Write, e}};
  }
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(temp.c_str());
    return common::Err{FileWriteFailure{Step::Write, e}};
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int e = errno;
    ::unlink(temp.c_str());
    return common::Err{FileWriteFailure{Step::Rename, e}};
  }
  return {};
}

// Gives up a temporary file that will not be committed.
inline void abandon_private_temp(int fd, const std::string& temp) {
  if (fd >= 0) ::close(fd);
  ::unlink(temp.c_str());
}

// `bytes` as the whole new content of `target`, mode 0600, through `temp`.
inline common::Result<void, FileWriteFailure> write_private_file(const std::string& target, const std::string& temp,
                                                                 std::string_view bytes) {
  int fd = QV_TRY(create_private_temp(temp));
  if (auto w = write_all_fd(fd, bytes); !w) {
    abandon_private_temp(fd, temp);
    return common::Err{FileWriteFailure{FileWriteFailure::Step::Write, w.error()}};
  }
  return commit_private_temp(fd, temp, target);
}

// Creates the directory `path` (and missing parents) and makes it owner-only (0700). An
// existing directory of ours with wider bits is narrowed; errno on failure.
inline common::Result<void, int> ensure_private_dir(const std::string& path) {
  std::string partial;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (partial.empty()) continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return common::Err{errno};
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return common::Err{errno};
  if (!S_ISDIR(st.st_mode)) return common::Err{ENOTDIR};
  if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid() && ::chmod(path.c_str(), st.st_mode & 0700) != 0) {
    return common::Err{errno};
  }
  return {};
}

// The name a state file that cannot be read is kept under when a new one takes its place:
// "<path>.unreadable-<UTC time as 20261217T201502Z>".
inline std::string unreadable_aside_name(const std::string& path, std::chrono::system_clock::time_point now) {
  std::time_t secs = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  return path + ".unreadable-" + stamp;
}

}  // namespace quorvane::lib
