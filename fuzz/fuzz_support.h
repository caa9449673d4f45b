// Helpers shared by the fuzz targets: an invariant check that stops the run with a report
// libFuzzer keeps as a crash, and a private scratch file for readers that take a path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorvane::fuzz {

// Aborts with `what` (and the offending text, cut short) when `ok` is false.
void require(bool ok, std::string_view what, std::string_view detail = {});

inline std::string_view as_text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Replaces the file's bytes.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// A file of this process's own under the temporary folder, rewritten for each input.
class ScratchFile {
 public:
  explicit ScratchFile(std::string_view name);
  ~ScratchFile();
  const std::filesystem::path& path() const { return path_; }
  void write(std::string_view bytes) const;

 private:
  std::filesystem::path dir_;
  std::filesystem::path path_;
};

}  // namespace quorvane::fuzz
