/*
 * Turns the texts of the two shared AWS files into profile names or detailed records. The
 * file-reading functions fetch both texts first and hand them to profile_names or
 * classify_profiles, which work on text alone and can be tested without a disk. Names come from a
 * plain scan of header lines, while records come from the credentials module's parser and are then
 * matched to their sign-on sessions. Looking up one profile builds the full list again.
 */
#include "src/aws/profile.h"

#include <map>
#include <set>

#include "common/encoding/utf8.h"
#include "src/aws/credentials.h"
#include "src/aws/text.h"

namespace quorvane::aws::profile {

namespace {

namespace creds = credentials;

constexpr std::string_view kProfileNotFound = "Profile '{}' not found";
constexpr std::string_view kDefault = "default";
constexpr std::string_view kProfilePrefix = "profile ";

struct Texts {
  std::string config;
  std::string credentials;
};

// A file that is missing, unreadable or not UTF-8 contributes nothing.
std::string read_or_empty(const std::string& path) {
  auto text = creds::read_text_file(path);
  // One invalid byte drops the whole file, including profiles named before it.
  if (!text || !common::encoding::is_valid_utf8(*text)) return {};
  return std::move(*text);
}

common::Result<Texts> read_home_files() {
  auto home = QV_TRY(creds::home_dir());
  return Texts{read_or_empty(home + "/.aws/config"), read_or_empty(home + "/.aws/credentials")};
}

// The inner texts of the header lines, untrimmed.
std::vector<std::string_view> header_texts(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::string_view raw : creds::split_lines(text)) {
    std::string_view line = creds::trim_white_space(raw);
    // The size check also keeps front and back off an empty line. Both brackets must be the
    // outermost characters, so "[x] ; note" is skipped, while "[]" yields an empty text. The views
    // point into text, which must outlive them.
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      out.push_back(line.substr(1, line.size() - 2));
    }
  }
  return out;
}

// An empty value and a missing key differ: "" against nullopt. The classification below tests
// presence, so a key with nothing after its equals sign counts as set.
std::optional<std::string> get(const creds::Section& s, const char* key) {
  auto it = s.find(key);
  if (it == s.end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::string_view profile_type_text(ProfileType type) {
  static constexpr std::array<std::string_view, 4> kNames = {"static", "sso", "ssoLegacy", "unknown"};
  return enum_text(type, kNames);
}

// configured is not written here; detailed_reply adds it.
common::json::OrderedValue ProfileInfo::to_value() const {
  const auto opt = &text_or_null;
  common::json::OrderedValue out = common::json::OrderedValue::object();
  out["name"] = name;
  out["profileType"] = std::string(profile_type_text(profile_type));
  out["ssoStartUrl"] = opt(sso_start_url);
  out["ssoRegion"] = opt(sso_region);
  out["ssoAccountId"] = opt(sso_account_id);
  out["ssoRoleName"] = opt(sso_role_name);
  out["ssoSessionName"] = opt(sso_session_name);
  out["ssoRegistrationScopes"] = opt(sso_registration_scopes);
  return out;
}

std::vector<std::string> profile_names(std::string_view config_text, std::string_view credentials_text) {
  std::set<std::string> names;
  for (std::string_view inner : header_texts(config_text)) {
    if (inner == kDefault) {
      names.emplace(kDefault);
    } else if (inner.substr(0, kProfilePrefix.size()) == kProfilePrefix) {
      // The prefix is eight characters with its space, so "profile  dev " leaves " dev " and
      // "profile " leaves an empty name.
      names.emplace(inner.substr(kProfilePrefix.size()));
    }
  }
  for (std::string_view inner : header_texts(credentials_text)) names.emplace(inner);
  if (names.empty()) names.emplace(kDefault);
  return {names.begin(), names.end()};
}

std::vector<ProfileInfo> classify_profiles(std::string_view config_text, std::string_view credentials_text) {
  const creds::ProfileFiles files = creds::parse_profile_files(config_text, credentials_text);

  // Sessions with both a start URL and a region are the usable ones.
  std::map<std::string, const creds::Section*> sessions;
  // The map keeps pointers into files, which lives to the end of the function.
  for (const auto& [name, section] : files.sso_sessions) {
    if (get(section, "sso_start_url") && get(section, "sso_region")) sessions[name] = &section;
  }

  std::map<std::string, ProfileInfo> records;
  for (const auto& [name, s] : files.config_profiles) {
    ProfileInfo p;
    p.name = name;
    // A session name settles the kind before the older keys are looked at. If no usable session
    // has that name the profile is Unknown, even when it carries the four legacy keys itself, and
    // its own start URL is not reported.
    if (auto session = get(s, "sso_session")) {
      p.sso_session_name = session;
      p.sso_account_id = get(s, "sso_account_id");
      p.sso_role_name = get(s, "sso_role_name");
      if (auto it = sessions.find(*session); it != sessions.end()) {
        p.profile_type = ProfileType::Sso;
        p.sso_start_url = get(*it->second, "sso_start_url");
        p.sso_region = get(*it->second, "sso_region");
        p.sso_registration_scopes = get(*it->second, "sso_registration_scopes");
      } else {
        p.profile_type = ProfileType::Unknown;
      }
    } else if (get(s, "sso_start_url") && get(s, "sso_region") && get(s, "sso_account_id") &&
               get(s, "sso_role_name")) {
      // All four keys are needed. With three the record stays Static and none of them is reported.
      p.profile_type = ProfileType::SsoLegacy;
      p.sso_start_url = get(s, "sso_start_url");
      p.sso_region = get(s, "sso_region");
      p.sso_account_id = get(s, "sso_account_id");
      p.sso_role_name = get(s, "sso_role_name");
    }
    records.emplace(name, std::move(p));
  }
  // A name only the credentials file knows signs in with its static keys.
  for (const auto& [name, unused] : files.credential_profiles) {
    // try_emplace leaves the record from the config file as it is when both files have the name.
    records.try_emplace(name, ProfileInfo{name});
  }
  if (records.empty()) {
    ProfileInfo stand_in{std::string(kDefault)};
    stand_in.configured = false;
    records.emplace(std::string(kDefault), std::move(stand_in));
  }

  std::vector<ProfileInfo> out;
  out.reserve(records.size());
  for (auto& [name, p] : records) out.push_back(std::move(p));
  return out;
}

common::json::OrderedValue detailed_reply(const std::vector<ProfileInfo>& profiles) {
  common::json::OrderedValue out = common::json::OrderedValue::array();
  for (const auto& p : profiles) {
    common::json::OrderedValue v = p.to_value();
    // Written only when false, so a reader must take its absence as configured.
    if (!p.configured) v["configured"] = false;
    out.push_back(std::move(v));
  }
  return out;
}

common::Result<std::vector<std::string>> list_aws_profiles() {
  auto texts = QV_TRY(read_home_files());
  return profile_names(texts.config, texts.credentials);
}

common::Result<std::vector<ProfileInfo>> list_profiles_detailed() {
  auto texts = QV_TRY(read_home_files());
  return classify_profiles(texts.config, texts.credentials);
}

common::Result<ProfileInfo> find_profile(const std::vector<ProfileInfo>& profiles, const std::string& name) {
  for (const auto& p : profiles) {
    if (p.name == name) return p;
  }
  return common::Err{fill(kProfileNotFound, {name})};
}

common::Result<ProfileInfo> load_profile(const std::string& name) {
  auto profiles = QV_TRY(list_profiles_detailed());
  return find_profile(profiles, name);
}

}  // namespace quorvane::aws::profile
