// Owner-only files made before another library opens them.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/result.h"

namespace common::fs {

// Creates `path` as a new, empty file of mode 0600, never through a link; the errno on failure
// (EEXIST when something is already there). SQLite makes a new database 0644 less the umask
// and gives its -wal and -shm files the main file's mode, so a database file is made here
// first; narrowing the process's umask instead would race every thread that creates files.
inline Result<void, int> create_private_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Err{errno};
  ::close(fd);
  return {};
}

}  // namespace common::fs
