/*
 * Turns a cached sign-in token into temporary role keys. role_credentials is the way in: it has
 * load_token find, parse and date-check the cache file, sends the token to the portal under a
 * retry policy, and decodes the reply. A lookup that fails on disk ends the call before a request
 * goes out. Nothing is kept between calls, so a token renewed on disk is picked up by the next
 * one.
 */
#include "src/aws/sso.h"

#include <openssl/sha.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "common/json/document.h"
#include "common/text/ascii.h"
#include "src/aws/http.h"
#include "src/aws/retry.h"
#include "src/aws/sso_token.h"
#include "src/aws/text.h"

namespace quorvane::aws::sso {

namespace {

constexpr const char* kPortalOverrideEnv = "QUORVANE_SSO_PORTAL_URL";
constexpr const char* kNoCachedToken = "No cached SSO token for profile '{}'; sign in to create one";
constexpr const char* kTokenExpired =
    "The SSO session for profile '{}' has expired; sign in again to refresh it";
// For a refusal by the portal (status 401 or UnauthorizedException); kTokenExpired is for a record
// whose own date has passed or cannot be read.
constexpr const char* kTokenRejected =
    "The SSO session for profile '{}' has expired or is no longer valid; sign in again to "
    "refresh it";
constexpr const char* kCacheUnreadable = "Failed to read the SSO token cache for profile '{}': {}";
constexpr const char* kPortalFailed = "Failed to get SSO role credentials for profile '{}': {}";
constexpr const char* kPortalBadReply =
    "Failed to get SSO role credentials for profile '{}': response error: the reply holds no "
    "role credentials";

// Reads the portal's reply (isolated: the only reader of that JSON text).
std::optional<credentials::Credentials> read_role_credentials(std::string_view body) {
  // Both keys must be non-empty strings or the whole reply is refused; the session token and the
  // expiration may be absent.
  auto v = common::json::parse_document(body);
  if (!v || !v->is_object()) return std::nullopt;
  auto rc = v->find("roleCredentials");
  if (rc == v->end() || !rc->is_object()) return std::nullopt;
  // Gives nullopt for an absent member and for one of another type alike, so a numeric accessKeyId
  // is refused just as no key would be.
  auto str = [&](const char* k) -> std::optional<std::string> {
    auto it = rc->find(k);
    if (it == rc->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto key_id = str("accessKeyId");
  auto secret = str("secretAccessKey");
  if (!key_id || !secret || key_id->empty() || secret->empty()) return std::nullopt;
  credentials::Credentials c{*key_id, *secret, str("sessionToken"), std::nullopt};
  // An empty session token becomes an absent one, which leaves users of the result one case to
  // test instead of two.
  if (c.session_token && c.session_token->empty()) c.session_token.reset();
  // Milliseconds since the Unix epoch: 1740824130000 is 2025-03-01T10:15:30Z. A value that is not
  // an integer leaves the expiry unset and does not fail the reply.
  if (auto it = rc->find("expiration"); it != rc->end() && it->is_number_integer()) {
    c.expiry = std::chrono::system_clock::time_point(std::chrono::milliseconds(it->get<int64_t>()));
  }
  return c;
}

}  // namespace

std::string cache_key(std::string_view input) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  // High half first, with leading zeros kept: 0x0b gives "0b". The 20 digest bytes thus make 40
  // characters, and any other spelling would name a different file.
  for (unsigned char b : digest) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xf]);
  }
  return out;
}

common::Result<std::string> cache_dir() {
  auto home = QV_TRY(credentials::home_dir());
  return home + "/.aws/sso/cache";
}

// Reads left to right: date and time, an optional fraction, then the zone. Text left over that is
// no known zone gives nullopt.
std::optional<std::chrono::system_clock::time_point> parse_expiry(std::string_view text) {
  int y, mo, d, h, mi, s, n = 0;
  std::string t(text);
  // The separator is matched but not stored, and %n is not counted, hence six conversions. n stays
  // 0 unless the scan reached the end of the pattern; after that it marks where the fraction or
  // zone starts.
  if (std::sscanf(t.c_str(), "%4d-%2d-%2d%*1[Tt ]%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &n) != 6 ||
      n == 0) {
    return std::nullopt;
  }
  std::string_view rest = text.substr(static_cast<size_t>(n));
  long long nanos = 0;
  if (!rest.empty() && rest.front() == '.') {
    rest.remove_prefix(1);
    int digits = 0;
    while (!rest.empty() && common::text::is_digit(rest.front())) {
      if (digits < 9) nanos = nanos * 10 + (rest.front() - '0');
      ++digits;
      rest.remove_prefix(1);
    }
    if (digits == 0) return std::nullopt;
    // Scales a short fraction up to nanoseconds: ".5" reads as 5 with one digit, then eight rounds
    // make it 500000000. Digits past the ninth are counted but dropped.
    for (int i = digits; i < 9; ++i) nanos *= 10;
  }
  long offset_seconds = 0;
  if (rest.empty() || rest == "Z" || rest == "z" || rest == "UTC") {
  } else if ((rest.front() == '+' || rest.front() == '-') && rest.size() == 6 && rest[3] == ':') {
    int oh = 0, om = 0;
    std::string o(rest.substr(1));
    if (std::sscanf(o.c_str(), "%2d:%2d", &oh, &om) != 2) return std::nullopt;
    // The offset is subtracted below, so "+02:00" gives 7200 and 12:25:30+02:00 becomes 10:25:30
    // UTC; a minus sign moves the time the other way.
    offset_seconds = (oh * 3600L + om * 60L) * (rest.front() == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  // Second 60 passes because RFC 3339 allows leap seconds; timegm carries it into the next minute.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  std::time_t secs = timegm(&tm);
  // The clock's tick may be coarser than a nanosecond, so the cast has to be explicit.
  return std::chrono::system_clock::from_time_t(secs - offset_seconds) +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(
             std::chrono::nanoseconds(nanos));
}

// Checks run from the record to the token to the date. load_token compares the last error text
// literally, so changing "unreadable expiresAt" here means changing it there too.
common::Result<CachedToken> parse_token_cache(std::string_view text) {
  auto record = parse_token_cache_record(text);
  if (!record) return common::Err{std::string("unreadable cache record")};
  if (record->access_token.empty()) return common::Err{std::string("no accessToken")};
  auto when = parse_expiry(record->expires_at);
  if (!when) return common::Err{std::string("unreadable expiresAt")};
  return CachedToken{std::move(record->access_token), *when};
}

common::Result<CachedToken> load_token(const std::string& profile, const SsoSettings& settings,
                                       std::chrono::system_clock::time_point now) {
  auto dir = QV_TRY(cache_dir());
  // A session name that is set wins over the start URL, the same choice as
  // cache_input_for_profile, so both arrive at the same file.
  const std::string path =
      dir + "/" + cache_key(settings.session_name ? *settings.session_name : settings.start_url) +
      ".json";
  struct stat st {};
  // Tested before opening so that a file that was never written asks for a sign-in, while one that
  // exists but will not open reports the system's reason.
  if (::stat(path.c_str(), &st) != 0) return common::Err{fill(kNoCachedToken, {profile})};
  std::ifstream in(path, std::ios::binary);
  if (!in) return common::Err{fill(kCacheUnreadable, {profile, std::strerror(errno)})};
  std::ostringstream ss;
  ss << in.rdbuf();
  auto parsed = parse_token_cache(ss.str());
  if (!parsed) {
    // A record whose expiry cannot be read is one that needs a new sign-in.
    if (parsed.error() == "unreadable expiresAt") return common::Err{fill(kTokenExpired, {profile})};
    return common::Err{fill(kNoCachedToken, {profile})};
  }
  // A token expiring exactly now is already refused. No margin applies here, unlike the 300
  // seconds of read_token_status.
  if (parsed->expires_at <= now) return common::Err{fill(kTokenExpired, {profile})};
  return std::move(parsed).value();
}

std::string portal_base_url(const std::string& region) {
  return http::base_url(kPortalOverrideEnv, "https://portal.sso." + region + ".amazonaws.com");
}

common::Result<credentials::Credentials> role_credentials(
    const std::string& profile, const SsoSettings& settings,
    const credentials::ProviderContext& ctx) {
  // The context may bring its own clock, and its own transport further down; the system clock and
  // curl are the defaults.
  auto now = ctx.now ? ctx.now() : std::chrono::system_clock::now();
  auto token = QV_TRY(load_token(profile, settings, now));

  http::Request req;
  req.method = "GET";
  req.url = portal_base_url(settings.region) +
            "/federation/credentials?account_id=" + http::url_encode(settings.account_id) +
            "&role_name=" + http::url_encode(settings.role_name);
  req.headers.emplace_back("x-amz-sso_bearer_token", token.access_token);
  req.headers.emplace_back("Accept", "application/json");

  auto transport = ctx.transport ? ctx.transport : http::curl_transport();
  retry::Policy policy;
  policy.max_attempts = ctx.max_attempts;
  policy.base_delay = ctx.retry_base_delay;
  // Each attempt passes on the time budget it is handed. A status of 300 or above is turned into
  // an error here, since retry::run would otherwise take any delivered reply as a success.
  auto reply = retry::run<http::Response>(
      policy, ctx.total_timeout,
      [&](std::chrono::milliseconds budget) -> common::Result<http::Response, error::SdkError> {
        auto r = QV_TRY(transport->send(req, http::Timeouts{ctx.connect_timeout, budget}));
        if (r.status >= 300) {
          return common::Err{error::error_from_reply(r.status, r.header("x-amzn-errortype"), r.body)};
        }
        return r;
      });
  if (!reply) {
    const auto& e = reply.error();
    // Retrying or rewording will not help a refused token, so this case asks for a new sign-in;
    // other failures carry the error's own text.
    if (e.http_status == 401 || e.code == "UnauthorizedException") {
      return common::Err{fill(kTokenRejected, {profile})};
    }
    return common::Err{fill(kPortalFailed, {profile, e.display()})};
  }
  auto creds = read_role_credentials(reply->body);
  if (!creds) return common::Err{fill(kPortalBadReply, {profile})};
  return std::move(*creds);
}

}  // namespace quorvane::aws::sso
