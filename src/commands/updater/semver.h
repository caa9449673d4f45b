// Semantic versions (semver 2.0.0): MAJOR.MINOR.PATCH, an optional pre-release after "-" and
// optional build metadata after "+". Precedence: the three numbers numerically, then a
// release above any of its pre-releases, pre-release identifiers compared one by one
// (numeric ones numerically and below alphanumeric ones, the shorter list lower when all
// else is equal); build metadata is ignored. So 1.10.0 > 1.9.0 and 1.4.0-rc.1 < 1.4.0.
//
// Pure functions; safe from any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quorvane::commands::updater {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers
  std::string build;

  std::strong_ordering operator<=>(const Version& other) const;
  bool operator==(const Version& other) const { return (*this <=> other) == 0; }
};

// A version text; "invalid version `{}`: {}" on failure.
common::Result<Version> parse_version(std::string_view text);

}  // namespace quorvane::commands::updater
