#include "src/lib/app_data_dir.h"

#include <cstdlib>

namespace quorvane::lib {

namespace {
constexpr const char* kUnknownPath = "unknown path";
}

common::Result<std::filesystem::path> app_data_dir_from(const EnvLookup& env) {
  if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty()) {
    std::filesystem::path base(*xdg);
    if (base.is_absolute()) return base / kAppIdentifier;
  }
  if (auto home = env("HOME"); home && !home->empty()) {
    std::filesystem::path base(*home);
    if (base.is_absolute()) return base / ".local" / "share" / kAppIdentifier;
  }
  return common::Err{std::string(kUnknownPath)};
}

common::Result<std::filesystem::path> app_data_dir() {
  return app_data_dir_from([](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  });
}

}  // namespace quorvane::lib
