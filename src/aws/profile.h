// The cloud profiles of the shared AWS files, `~/.aws/config` and `~/.aws/credentials`
// under the home directory (and nowhere else: AWS_CONFIG_FILE does not apply here), read
// afresh on every call and never written.
//
// The names-only listing is byte-sorted and unique, ["default"] when no file names one; the
// detailed listing is sorted by name, and the stand-in "default" it gives when no file names a
// profile is marked unconfigured.
//
// The two read the files differently on purpose: the names-only scan takes header texts as
// they stand ("[profile  dev ]" is " dev "), the detailed reader trims them and resolves
// each profile's single sign-on settings. A missing, unreadable or non-UTF-8 file counts as
// empty; the only failure is "Could not determine home directory".
//
// Thread safety: no state; every function may run on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.h"
#include "common/result.h"

namespace quorvane::aws::profile {

enum class ProfileType { Static, Sso, SsoLegacy, Unknown };

// "static", "sso", "ssoLegacy", "unknown".
std::string_view profile_type_text(ProfileType type);

struct ProfileInfo {
  std::string name;
  ProfileType profile_type = ProfileType::Static;
  std::optional<std::string> sso_start_url{};
  std::optional<std::string> sso_region{};
  std::optional<std::string> sso_account_id{};
  std::optional<std::string> sso_role_name{};
  std::optional<std::string> sso_session_name{};
  std::optional<std::string> sso_registration_scopes{};  // the raw text of the file
  // False only for the stand-in "default" of files that name no profile at all: the user
  // interface tells a first start without AWS configuration from a failing profile by it.
  bool configured = true;

  // All eight members in order, absent values as null.
  common::json::OrderedValue to_value() const;
  bool operator==(const ProfileInfo&) const = default;
};

// The names-only scan of the two texts.
std::vector<std::string> profile_names(std::string_view config_text, std::string_view credentials_text);
// The detailed reader over the two texts.
std::vector<ProfileInfo> classify_profiles(std::string_view config_text, std::string_view credentials_text);
// The reply of list_aws_profiles_detailed: each record's eight members, and "configured": false
// after them for a stand-in.
common::json::OrderedValue detailed_reply(const std::vector<ProfileInfo>& profiles);

common::Result<std::vector<std::string>> list_aws_profiles();
common::Result<std::vector<ProfileInfo>> list_profiles_detailed();

// The profile named exactly `name` (case-sensitive): "Profile '{}' not found" otherwise.
common::Result<ProfileInfo> find_profile(const std::vector<ProfileInfo>& profiles, const std::string& name);
// list_profiles_detailed, then find_profile.
common::Result<ProfileInfo> load_profile(const std::string& name);

}  // namespace quorvane::aws::profile
