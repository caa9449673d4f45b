// Credentials and the shared AWS files (`~/.aws/config`, `~/.aws/credentials`).
//
// The files are read afresh on every call, never cached. `AWS_CONFIG_FILE` and
// `AWS_SHARED_CREDENTIALS_FILE` replace the default paths; otherwise they lie under the home
// directory ($HOME, else the password database).
//
// A profile's credentials come from its static keys (aws_access_key_id,
// aws_secret_access_key, aws_session_token; the credentials file wins over the config
// file), or from single sign-on (an sso_session, or the four legacy sso_ keys), whose role
// credentials are fetched from the portal with the cached token (see sso.h). The default
// chain (no profile) takes AWS_ACCESS_KEY_ID / AWS_SECRET_ACCESS_KEY / AWS_SESSION_TOKEN,
// then the profile "default".
//
// Failure texts name profiles and keys, never a key's secret value. Thread-safe (no state).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quorvane::aws::http {
class HttpTransport;
}  // namespace quorvane::aws::http

namespace quorvane::aws::credentials {

// Never printed, logged or put into a message.
struct Credentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::optional<std::string> session_token;
  std::optional<std::chrono::system_clock::time_point> expiry;
};

// The fixed placeholder credentials given to every DynamoDB-compatible endpoint.
Credentials placeholder_credentials();

using Section = std::map<std::string, std::string>;

// What the two files say: profile sections of the config file ([default], [profile x]),
// its [sso-session x] sections, and the sections of the credentials file ([x]).
struct ProfileFiles {
  std::map<std::string, Section> config_profiles;
  std::map<std::string, Section> sso_sessions;
  std::map<std::string, Section> credential_profiles;
};

// The files' line rules, shared with the profile listing: lines split at "\n" with a "\r"
// before it dropped, and trimmed of the Unicode White_Space characters at both ends.
std::vector<std::string_view> split_lines(std::string_view text);
std::string_view trim_white_space(std::string_view s);

// A whole file's bytes, or none when it cannot be opened or read.
std::optional<std::string> read_text_file(const std::string& path);

// Parses the texts; malformed lines are skipped, never an error.
ProfileFiles parse_profile_files(std::string_view config_text, std::string_view credentials_text);

// Reads both files (a missing or unreadable file counts as empty). Fails only when a path
// needs the home directory and there is none: "Could not determine home directory".
common::Result<ProfileFiles> load_profile_files();

common::Result<std::string> home_dir();

// A defined profile's settings: config file keys, overridden by the credentials file's.
// An undefined profile: "The config profile ({}) could not be found".
common::Result<Section> profile_settings(const ProfileFiles& files, const std::string& name);

// The profile's `region` when it has one, checked to be [A-Za-z0-9-]+.
common::Result<std::optional<std::string>> profile_region(const Section& settings,
                                                          const std::string& name);
// Checks a region read from configuration before it goes into a host name.
common::Status validate_region(const std::string& region, const std::string& profile);

// What the credential providers need to reach the single sign-on portal.
struct ProviderContext {
  std::shared_ptr<http::HttpTransport> transport;
  std::chrono::milliseconds connect_timeout{3100};
  std::chrono::milliseconds total_timeout{30000};
  int max_attempts = 3;
  std::chrono::milliseconds retry_base_delay{50};
  std::function<std::chrono::system_clock::time_point()> now;  // empty: the system clock
};

common::Result<Credentials> for_profile(const ProfileFiles& files, const std::string& name,
                                        const ProviderContext& ctx);
common::Result<Credentials> default_chain(const ProfileFiles& files, const ProviderContext& ctx);

// The environment's value of a variable, or none when unset.
std::optional<std::string> env(const char* name);

}  // namespace quorvane::aws::credentials
