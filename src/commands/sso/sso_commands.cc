/*
 * Answers status checks, sign-outs and the two-step device login for a named profile. Each command
 * reads its arguments, moves file and network work onto the blocking pool and turns the outcome
 * into a reply or an error text. A status check may go on to renew the token and rewrite the cache
 * file. A start leaves its session in the store under the profile name and later polls pick it up
 * there, so a start has to come before a poll.
 */
#include "src/commands/sso/sso_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "common/time/rfc3339.h"
#include "src/aws/oidc.h"
#include "src/aws/profile.h"
#include "src/aws/sso_login.h"
#include "src/aws/text.h"
#include "src/commands/sso/session_store.h"
#include "src/lib/dispatcher.h"
#include "src/lib/os_error.h"
#include "src/lib/runtime.h"

namespace quorvane::commands::sso {

namespace {

namespace asio = boost::asio;

constexpr std::string_view kDeleteFailed = "Failed to delete SSO cache file: {}";
constexpr std::string_view kNoActiveSession = "No active SSO session for profile '{}'";
// Internal only: a refresh failure is never shown, the status as read is.
constexpr std::string_view kRefreshNoToken = "refresh returned no access token";

}  // namespace

common::Result<SsoTokenCache> refresh_sso_token(const ProfileInfo& profile, const SsoTokenCache& old) {
  aws::oidc::Client client(profile.sso_region.value_or(""));
  aws::oidc::CreateTokenInput input{old.client_id.value_or(""), old.client_secret.value_or(""),
                                    std::string(aws::oidc::kRefreshTokenGrant), std::nullopt,
                                    old.refresh_token};
  auto reply = client.create_token(input);
  if (!reply) return common::Err{aws::oidc::create_token_error_text(reply.error())};
  if (!reply->access_token || reply->access_token->empty()) return common::Err{std::string(kRefreshNoToken)};
  // Starting from a copy keeps what the reply does not replace, such as the client id and secret
  // that the next refresh must send.
  SsoTokenCache next = old;
  next.access_token = std::move(*reply->access_token);
  // The reply gives a lifetime, the cache holds a point in time: 7200 seconds received at 10:00 is
  // stored as 12:00.
  next.expires_at = common::time::format_rfc3339(std::chrono::system_clock::now() +
                                                 std::chrono::seconds(reply->expires_in));
  // A reply without a refresh token leaves the old one in place, so a later renewal still has one
  // to send.
  if (reply->refresh_token) next.refresh_token = std::move(reply->refresh_token);
  auto input_text = QV_TRY(aws::sso::cache_input_for_profile(profile));
  // A failed write fails the whole refresh, so the caller does not report an expiry that the cache
  // file lacks.
  QV_TRY(aws::sso::write_token_cache(input_text, next, std::nullopt));
  return next;
}

common::Result<SsoStatus> check_sso_token(const ProfileInfo& profile) {
  auto read = QV_TRY(aws::sso::read_token_status(profile, std::nullopt));
  if (!read.status.needs_login) return read.status;
  // Renewal needs the refresh token and both client values; if one is absent, no request is made.
  if (!read.cache || !read.cache->refresh_token || !read.cache->client_id || !read.cache->client_secret) {
    return read.status;
  }
  auto refreshed = refresh_sso_token(profile, *read.cache);
  if (!refreshed) return read.status;
  return SsoStatus{false, refreshed->expires_at, true};
}

common::Status sso_sign_out(const ProfileInfo& profile, const std::optional<std::string>& dir) {
  auto path = QV_TRY(aws::sso::resolve_cache_file(profile, dir));
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  if (::unlink(path.c_str()) != 0) return common::Err{aws::fill(kDeleteFailed, {lib::os_error_text(errno)})};
  return {};
}

void register_commands(lib::CommandTable& table) {
  table.add_async("check_sso_status", [](lib::Invocation inv) -> asio::awaitable<lib::CommandResult> {
    auto name = inv.arg<std::string>("profile");
    if (!name) co_return common::Err{name.error()};
    // `name` lives in the coroutine frame, which stays suspended here until the work is done, so
    // the lambda can capture it by reference.
    auto status = co_await inv.runtime().run_blocking([&]() -> common::Result<SsoStatus> {
      auto profile = QV_TRY(aws::profile::load_profile(*name));
      return check_sso_token(profile);
    });
    if (!status) co_return common::Err{status.error()};
    co_return status->to_value();
  });

  table.add_async("sso_sign_out", [](lib::Invocation inv) -> asio::awaitable<lib::CommandResult> {
    auto name = inv.arg<std::string>("profile");
    if (!name) co_return common::Err{name.error()};
    auto done = co_await inv.runtime().run_blocking([&]() -> common::Status {
      auto profile = QV_TRY(aws::profile::load_profile(*name));
      return sso_sign_out(profile, std::nullopt);
    });
    if (!done) co_return common::Err{done.error()};
    co_return lib::ReplyJson(nullptr);
  });

  table.add_async("start_sso_login", [](lib::Invocation inv) -> asio::awaitable<lib::CommandResult> {
    auto name = inv.arg<std::string>("profile");
    if (!name) co_return common::Err{name.error()};
    // The store is looked up before the cloud call, so a missing one fails without starting a
    // login.
    auto store = inv.service<SsoSessionStore>();
    if (!store) co_return common::Err{store.error()};
    auto session = co_await inv.runtime().run_blocking([&] { return aws::sso::start_sso_login(*name); });
    if (!session) co_return common::Err{session.error()};
    // Built before the move below, after which the session can no longer supply the reply.
    auto info = aws::sso::SsoLoginInfo::from(*session);
    if (auto st = (*store)->insert(*name, std::move(*session)); !st) co_return common::Err{st.error()};
    co_return info.to_value();
  });

  table.add_async("poll_sso_token", [](lib::Invocation inv) -> asio::awaitable<lib::CommandResult> {
    auto name = inv.arg<std::string>("profile");
    if (!name) co_return common::Err{name.error()};
    auto store = inv.service<SsoSessionStore>();
    if (!store) co_return common::Err{store.error()};
    auto login = (*store)->get(*name);
    if (!login) co_return common::Err{login.error()};
    if (!*login) co_return common::Err{aws::fill(kNoActiveSession, {*name})};
    // A private copy, so a newer start may replace the stored entry while this request runs; its
    // device code is compared afterwards.
    const SsoLoginSession pending = std::move(**login);
    auto result = co_await inv.runtime().run_blocking([&] { return aws::sso::poll_sso_token(pending); });
    // A failed poll returns before the removal, so the login stays pending and can be polled
    // again.
    if (!result) co_return common::Err{result.error()};
    if (result->ends_login()) (*store)->remove_if_device_code(*name, pending.device_code);
    co_return result->to_value();
  });
}

}  // namespace quorvane::commands::sso
