// Single sign-on status, sign-out and device login:
//
//   check_sso_status {profile}  -> SsoStatus; an expired (or nearly expired) token is renewed
//                                  silently with its refresh token when the cache has one
//   sso_sign_out {profile}      -> null; deletes the profile's cache file (shared by every
//                                  profile of that session), revokes nothing
//   start_sso_login {profile}   -> SsoLoginInfo; the pending login waits in SsoSessionStore
//   poll_sso_token {profile}    -> SsoTokenResult; one token request per call
//
// Profiles are found with list_profiles_detailed, by exact name. No reply or error carries
// a token, a client secret or a device code.
//
// Thread safety: each command is its own task; blocking work runs on the blocking pool.
#pragma once

#include <optional>
#include <string>

#include "common/result.h"
#include "src/aws/sso_cache.h"

namespace quorvane::lib {
class CommandTable;
}  // namespace quorvane::lib

namespace quorvane::commands::sso {

class SsoSessionStore;

using aws::sso::ProfileInfo;
using aws::sso::SsoStatus;
using aws::sso::SsoTokenCache;

// The status after a refresh where one applies; a failed refresh answers the status as read.
common::Result<SsoStatus> check_sso_token(const ProfileInfo& profile);

// A new access token for the cached record, written to the cache; the new record.
common::Result<SsoTokenCache> refresh_sso_token(const ProfileInfo& profile, const SsoTokenCache& old);

// Deletes the profile's cache file when it exists.
common::Status sso_sign_out(const ProfileInfo& profile, const std::optional<std::string>& dir);

void register_commands(lib::CommandTable& table, SsoSessionStore& sessions);

}  // namespace quorvane::commands::sso
