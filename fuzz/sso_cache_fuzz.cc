// The sign-in token cache: its record reader, and the cache file read for an SSO profile as
// the status command reads it (with the rewrite of an expiry ending in "UTC"). A record
// that reads writes back to text that reads as the same record.
#include <chrono>

#include "fuzz/fuzz_support.h"
#include "src/aws/sso_cache.h"
#include "src/aws/sso_token.h"

using namespace quorvane::aws::sso;
using quorvane::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = quorvane::fuzz::as_text(data, size);
  if (auto record = parse_token_cache_record(text)) {
    std::string written = serialize_token_cache(*record);
    auto again = parse_token_cache_record(written);
    require(again.ok() && *again == *record, "a written token record reads as another", written);
  } else {
    require(!record.error().empty(), "a failure without a text", text);
  }

  static const quorvane::fuzz::ScratchFile dir_holder("cache");
  static const std::string dir = [] {
    std::filesystem::create_directories(dir_holder.path());
    return dir_holder.path().string();
  }();
  ProfileInfo profile;
  profile.name = "fuzz";
  profile.profile_type = quorvane::aws::profile::ProfileType::Sso;
  profile.sso_session_name = "fuzz-session";
  auto path = resolve_cache_file(profile, dir);
  require(path.ok(), "no cache file for a profile with a session", path ? "" : path.error());
  quorvane::fuzz::write_file(*path, text);
  // A fixed "now" (late 2025), so that a finding does not depend on the day it is run.
  auto now = std::chrono::system_clock::time_point{} + std::chrono::hours(490000);
  auto status = read_token_status(profile, dir, now);
  if (!status) require(!status.error().empty(), "a status failure without a text", text);
  return 0;
}
