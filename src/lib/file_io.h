// Whole-file reads with the operating system's error number, for messages that quote the
// cause through os_error_text. Blocking; thread-safe (no state).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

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

}  // namespace quorvane::lib
