// The per-user application data directory: "<data home>/com.quorvane.desktop", where the
// data home is $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share (the
// account's home directory from the user database when HOME is not set).
//
// Thread safety: pure functions; `app_data_dir` reads the process environment.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/result.h"

namespace quorvane::lib {

inline constexpr const char* kAppIdentifier = "com.quorvane.desktop";
inline constexpr const char* kAppVersion = "1.3.0";

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The directory for the given environment; an error text when neither variable gives a
// usable base.
common::Result<std::filesystem::path> app_data_dir_from(const EnvLookup& env);
// The same for the process environment.
common::Result<std::filesystem::path> app_data_dir();

}  // namespace quorvane::lib
