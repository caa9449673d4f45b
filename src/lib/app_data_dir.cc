/*
 * The choice of directory works on a lookup callback alone, and the process version only supplies
 * that callback, so tests can pass made-up variables.
 */
#include "src/lib/app_data_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

namespace quorvane::lib {

namespace {
constexpr const char* kUnknownPath = "unknown path";
}

common::Result<std::filesystem::path> app_data_dir_from(const EnvLookup& env) {
  // An empty or relative value counts as not set and falls through to HOME.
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
    // A variable that is set but empty is returned as it is, so an empty HOME does not reach the
    // user database.
    if (const char* v = std::getenv(name)) return std::string(v);
    // Without HOME, the account's home directory from the user database.
    if (std::string_view(name) == "HOME") {
      std::vector<char> buf(16384);
      struct passwd pw;
      struct passwd* found = nullptr;
      // A return of 0 can also mean that no entry matched, hence the check of found. The strings
      // of pw live in buf, so pw_dir is copied out before buf goes.
      if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
          found->pw_dir != nullptr) {
        return std::string(found->pw_dir);
      }
    }
    return std::nullopt;
  });
}

}  // namespace quorvane::lib
