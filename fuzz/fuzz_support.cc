#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace quorvane::fuzz {

void require(bool ok, std::string_view what, std::string_view detail) {
  if (ok) return;
  std::string shown(detail.substr(0, 400));
  std::fprintf(stderr, "[fuzz] invariant broken: %.*s\n  %s\n", static_cast<int>(what.size()), what.data(),
               shown.c_str());
  std::abort();
}

ScratchFile::ScratchFile(std::string_view name) {
  std::error_code ec;
  // Memory-backed where there is one: the readers' writers sync every file they write,
  // which on a disk would cost more than the reading under test.
  std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                                              : std::filesystem::temp_directory_path(ec);
  dir_ = base / ("quorvane-fuzz-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir_, ec);
  path_ = dir_ / std::string(name);
}

ScratchFile::~ScratchFile() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void ScratchFile::write(std::string_view bytes) const { write_file(path_, bytes); }

}  // namespace quorvane::fuzz
