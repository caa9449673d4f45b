#include "src/aws/credentials.h"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "src/aws/sso.h"
#include "src/aws/text.h"

namespace quorvane::aws::credentials {

namespace {

constexpr const char* kNoHome = "Could not determine home directory";
constexpr const char* kProfileNotFound = "The config profile ({}) could not be found";
constexpr const char* kInvalidRegion =
    "Invalid region '{}' in profile '{}': a region may only contain letters, digits and "
    "hyphens";
constexpr const char* kMissingSecret =
    "Profile '{}' has aws_access_key_id but no aws_secret_access_key";
constexpr const char* kNoCredentials = "No credentials found in profile '{}'";
constexpr const char* kUnsupportedSource =
    "Profile '{}' gets its credentials through {}, which is not supported; use static keys "
    "or single sign-on";
constexpr const char* kSsoSessionUndefined =
    "Profile '{}' names sso-session '{}', which is not defined with sso_start_url and "
    "sso_region";
constexpr const char* kSsoIncomplete = "Profile '{}' has incomplete single sign-on settings: {} missing";
constexpr const char* kNoChainCredentials =
    "No credentials found: set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY, or configure the "
    "'default' profile";

// The Unicode White_Space code points, so that names trim as the profile listing trims them.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Length of the UTF-8 white-space character at the front (or, with `back`, the end) of s,
// 0 when there is none.
size_t white_space_len(std::string_view s, bool back) {
  for (size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    std::string_view u = back ? s.substr(s.size() - len) : s.substr(0, len);
    auto b0 = static_cast<unsigned char>(u[0]);
    char32_t cp;
    if (len == 1 && b0 < 0x80) {
      cp = b0;
    } else if (len == 2 && (b0 & 0xE0) == 0xC0) {
      cp = ((b0 & 0x1F) << 6) | (static_cast<unsigned char>(u[1]) & 0x3F);
    } else if (len == 3 && (b0 & 0xF0) == 0xE0) {
      cp = ((b0 & 0x0F) << 12) | ((static_cast<unsigned char>(u[1]) & 0x3F) << 6) |
           (static_cast<unsigned char>(u[2]) & 0x3F);
    } else {
      continue;
    }
    return is_white_space(cp) ? len : 0;
  }
  return 0;
}

bool is_header(std::string_view trimmed) {
  return trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']';
}

// Stores "key = value" into the section, when the line has an '='.
void add_pair(Section* section, std::string_view line) {
  if (section == nullptr) return;
  auto eq = line.find('=');
  if (eq == std::string_view::npos) return;
  (*section)[std::string(trim_white_space(line.substr(0, eq)))] =
      std::string(trim_white_space(line.substr(eq + 1)));
}

bool is_comment(std::string_view trimmed) {
  return !trimmed.empty() && (trimmed.front() == '#' || trimmed.front() == ';');
}

common::Result<std::string> file_path(const char* env_name, const char* default_leaf) {
  if (auto v = env(env_name); v && !v->empty()) {
    if (v->front() == '~' && (v->size() == 1 || (*v)[1] == '/')) {
      auto home = QV_TRY(home_dir());
      return home + v->substr(1);
    }
    return *v;
  }
  auto home = QV_TRY(home_dir());
  return home + "/.aws/" + default_leaf;
}

std::optional<std::string> get(const Section& s, const char* key) {
  auto it = s.find(key);
  if (it == s.end()) return std::nullopt;
  return it->second;
}

common::Result<sso::SsoSettings> sso_settings(const ProfileFiles& files, const Section& s,
                                              const std::string& name) {
  sso::SsoSettings out;
  std::vector<std::string> missing;
  if (auto session = get(s, "sso_session")) {
    auto it = files.sso_sessions.find(*session);
    if (it == files.sso_sessions.end() || !get(it->second, "sso_start_url") ||
        !get(it->second, "sso_region")) {
      return common::Err{fill(kSsoSessionUndefined, {name, *session})};
    }
    out.session_name = *session;
    out.start_url = *get(it->second, "sso_start_url");
    out.region = *get(it->second, "sso_region");
  } else {
    for (const char* key : {"sso_start_url", "sso_region"}) {
      if (!get(s, key)) missing.push_back(key);
    }
    out.start_url = get(s, "sso_start_url").value_or("");
    out.region = get(s, "sso_region").value_or("");
  }
  for (const char* key : {"sso_account_id", "sso_role_name"}) {
    if (!get(s, key)) missing.push_back(key);
  }
  if (!missing.empty()) {
    std::string list;
    for (const auto& m : missing) list += (list.empty() ? "" : ", ") + m;
    return common::Err{fill(kSsoIncomplete, {name, list})};
  }
  out.account_id = *get(s, "sso_account_id");
  out.role_name = *get(s, "sso_role_name");
  QV_TRY(validate_region(out.region, name));
  return out;
}

}  // namespace

std::string_view trim_white_space(std::string_view s) {
  while (size_t n = white_space_len(s, false)) s.remove_prefix(n);
  while (size_t n = white_space_len(s, true)) s.remove_suffix(n);
  return s;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos
                                                                            : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

std::optional<std::string> read_text_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

Credentials placeholder_credentials() { return Credentials{"zorbi", "zorbi", std::nullopt, std::nullopt}; }

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

common::Result<std::string> home_dir() {
  if (auto h = env("HOME"); h && !h->empty()) return *h;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* out = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &out) == 0 && out != nullptr &&
      out->pw_dir != nullptr && out->pw_dir[0] != '\0') {
    return std::string(out->pw_dir);
  }
  return common::Err{std::string(kNoHome)};
}

ProfileFiles parse_profile_files(std::string_view config_text, std::string_view credentials_text) {
  ProfileFiles files;
  Section* current = nullptr;
  for (std::string_view raw : split_lines(config_text)) {
    std::string_view line = trim_white_space(raw);
    if (line.empty() || is_comment(line)) continue;
    if (is_header(line)) {
      std::string_view inner = trim_white_space(line.substr(1, line.size() - 2));
      if (inner.size() >= 12 && inner.substr(0, 12) == "sso-session ") {
        current = &files.sso_sessions[std::string(trim_white_space(inner.substr(12)))];
      } else if (inner == "default") {
        current = &files.config_profiles["default"];
      } else if (inner.size() >= 8 && inner.substr(0, 8) == "profile ") {
        current = &files.config_profiles[std::string(trim_white_space(inner.substr(8)))];
      } else {
        // Sections of other kinds (services, plugins) hold nothing we read.
        current = nullptr;
      }
      continue;
    }
    add_pair(current, line);
  }
  current = nullptr;
  for (std::string_view raw : split_lines(credentials_text)) {
    std::string_view line = trim_white_space(raw);
    if (line.empty() || is_comment(line)) continue;
    if (is_header(line)) {
      current = &files.credential_profiles[std::string(line.substr(1, line.size() - 2))];
      continue;
    }
    add_pair(current, line);
  }
  return files;
}

common::Result<ProfileFiles> load_profile_files() {
  auto config_path = QV_TRY(file_path("AWS_CONFIG_FILE", "config"));
  auto creds_path = QV_TRY(file_path("AWS_SHARED_CREDENTIALS_FILE", "credentials"));
  return parse_profile_files(read_text_file(config_path).value_or(""),
                             read_text_file(creds_path).value_or(""));
}

common::Result<Section> profile_settings(const ProfileFiles& files, const std::string& name) {
  auto c = files.config_profiles.find(name);
  auto k = files.credential_profiles.find(name);
  if (c == files.config_profiles.end() && k == files.credential_profiles.end()) {
    return common::Err{fill(kProfileNotFound, {name})};
  }
  Section merged;
  if (c != files.config_profiles.end()) merged = c->second;
  if (k != files.credential_profiles.end()) {
    for (const auto& [key, value] : k->second) merged[key] = value;
  }
  return merged;
}

common::Status validate_region(const std::string& region, const std::string& profile) {
  bool ok = !region.empty();
  for (unsigned char c : region) {
    if (!(std::isalnum(c) && c < 0x80) && c != '-') ok = false;
  }
  if (!ok) return common::Err{fill(kInvalidRegion, {region, profile})};
  return {};
}

common::Result<std::optional<std::string>> profile_region(const Section& settings,
                                                          const std::string& name) {
  auto region = get(settings, "region");
  if (!region) return std::optional<std::string>{};
  QV_TRY(validate_region(*region, name));
  return region;
}

common::Result<Credentials> for_profile(const ProfileFiles& files, const std::string& name,
                                        const ProviderContext& ctx) {
  auto s = QV_TRY(profile_settings(files, name));
  if (auto key_id = get(s, "aws_access_key_id")) {
    auto secret = get(s, "aws_secret_access_key");
    if (!secret) return common::Err{fill(kMissingSecret, {name})};
    Credentials c{*key_id, *secret, get(s, "aws_session_token"), std::nullopt};
    if (c.session_token && c.session_token->empty()) c.session_token.reset();
    return c;
  }
  const bool sso = get(s, "sso_session") || get(s, "sso_start_url") || get(s, "sso_region") ||
                   get(s, "sso_account_id") || get(s, "sso_role_name");
  if (sso) {
    auto settings = QV_TRY(sso_settings(files, s, name));
    return sso::role_credentials(name, settings, ctx);
  }
  for (const char* key : {"role_arn", "credential_process", "web_identity_token_file"}) {
    if (get(s, key)) return common::Err{fill(kUnsupportedSource, {name, key})};
  }
  return common::Err{fill(kNoCredentials, {name})};
}

common::Result<Credentials> default_chain(const ProfileFiles& files, const ProviderContext& ctx) {
  auto key_id = env("AWS_ACCESS_KEY_ID");
  auto secret = env("AWS_SECRET_ACCESS_KEY");
  if (key_id && !key_id->empty() && secret && !secret->empty()) {
    Credentials c{*key_id, *secret, env("AWS_SESSION_TOKEN"), std::nullopt};
    if (c.session_token && c.session_token->empty()) c.session_token.reset();
    return c;
  }
  if (!profile_settings(files, "default")) return common::Err{std::string(kNoChainCredentials)};
  return for_profile(files, "default", ctx);
}

}  // namespace quorvane::aws::credentials
