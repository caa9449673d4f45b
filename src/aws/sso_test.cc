/*
 * Checks the single sign-on path from cached token to signed request, plus its helpers for cache
 * keys, expiry times and the portal address. Most tests write a config and a token cache under a
 * scratch home, build a client for a named profile and compare the error text or the requests a
 * loopback stub recorded. The stub picks its port when constructed, so a test creates it first,
 * then sets QUORVANE_SSO_PORTAL_URL, then builds the client.
 */
#include "src/aws/sso.h"

#include <gtest/gtest.h>

#include "src/aws/client.h"
#include "src/aws/http.h"
#include "src/aws/test_support.h"

namespace quorvane::aws::sso {
namespace {

using testing::RecordedRequest;
using testing::StubReply;
using testing::StubServer;
using std::chrono::system_clock;

// Sends every request to the stub, keeping its path and the Host header we signed.
class RedirectTransport final : public http::HttpTransport {
 public:
  // `base` carries no trailing slash, since the path appended to it keeps its own leading one.
  explicit RedirectTransport(std::string base) : base_(std::move(base)) {}
  common::Result<http::Response, error::SdkError> send(const http::Request& request,
                                                       const http::Timeouts& t) override {
    // Only the URL of the copy changes. The headers stay as signed, so a test can still check the
    // host name of the real endpoint.
    http::Request copy = request;
    auto scheme_end = copy.url.find("://");
    auto path = copy.url.find('/', scheme_end + 3);
    copy.url = base_ + (path == std::string::npos ? "/" : copy.url.substr(path));
    return http::curl_transport()->send(copy, t);
  }

 private:
  std::string base_;
};

// UTC in whole seconds. The lost fraction does not matter here, as callers put the expiry at least
// a minute away from now.
std::string iso(system_clock::time_point t) {
  std::time_t s = system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&s, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The other tests name their cache files through `cache_key` itself, so they would still pass if
// the hash or its letter case changed. These fixed digests are what would catch it.
TEST(Sso, CacheKeyIsLowerHexSha1) {
  EXPECT_EQ(cache_key(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(cache_key("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Sso, ExpiryForms) {
  const auto base = system_clock::from_time_t(1740824130);  // 2025-03-01T10:15:30Z
  // Offsets are taken off to reach UTC: 12:15:30+02:00 and 05:15:30-05:00 both mean 10:15:30Z. A
  // time without a zone counts as UTC. The refused forms are plain words, another zone name, month
  // 13 and a dot with no digits after it.
  const std::vector<std::pair<std::string, std::optional<system_clock::time_point>>> cases = {
      {"2025-03-01T10:15:30Z", base},
      {"2025-03-01T10:15:30UTC", base},
      {"2025-03-01T10:15:30", base},
      {"2025-03-01T12:15:30+02:00", base},
      {"2025-03-01T05:15:30-05:00", base},
      {"2025-03-01T10:15:30.250Z", base + std::chrono::milliseconds(250)},
      {"2025-03-01 10:15:30Z", base},
      {"tomorrow", std::nullopt},
      {"2025-03-01T10:15:30 PST", std::nullopt},
      {"2025-13-01T10:15:30Z", std::nullopt},
      {"2025-03-01T10:15:30.Z", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    // The text is printed on failure to tell which row broke, and the remaining rows still run.
    EXPECT_EQ(parse_expiry(text), expected) << text;
  }
}

// Gives each test a private home and a cleared environment. `env_` is declared before `home_`, so
// the directory is removed first and the variables, HOME among them, are restored last.
class SsoFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("HOME", home_.path().string());
    // `dev` refers to a shared session, `legacy` holds its start URL itself and has no `region`,
    // `badregion` has characters a region may not contain, and `partial` lacks the account and the
    // role. The tests quote these values, so change both together.
    home_.write(".aws/config",
                "[profile dev]\nregion = eu-west-1\nsso_session = corp\n"
                "sso_account_id = 111122223333\nsso_role_name = ReadOnly\n"
                "[sso-session corp]\nsso_start_url = https://corp.awsapps.com/start\n"
                "sso_region = us-east-1\n"
                "[profile legacy]\nsso_start_url = https://legacy.awsapps.com/start\n"
                "sso_region = eu-central-1\nsso_account_id = 444455556666\nsso_role_name = Admin\n"
                "[profile badregion]\nsso_start_url = https://x/start\nsso_region = evil.example/\n"
                "sso_account_id = 1\nsso_role_name = r\n"
                "[profile partial]\nsso_start_url = https://x/start\nsso_region = us-east-1\n");
  }

  // `cache_input` is the session name or, for a profile without one, the start URL; its hash names
  // the file. A second call with the same input overwrites the first. The region and start URL
  // inside are the same for any input.
  void write_token(const std::string& cache_input, const std::string& token,
                   const std::string& expires_at) {
    home_.write(".aws/sso/cache/" + cache_key(cache_input) + ".json",
                nlohmann::json({{"accessToken", token},
                                {"expiresAt", expires_at},
                                {"region", "us-east-1"},
                                {"startUrl", "https://corp.awsapps.com/start"},
                                {"clientId", nullptr},
                                {"clientSecret", nullptr},
                                {"registrationExpiresAt", nullptr},
                                {"refreshToken", nullptr}})
                    .dump(2));
  }

  client::ClientOptions options(const std::string& stub_url) {
    client::ClientOptions o;
    o.transport = std::make_shared<RedirectTransport>(stub_url);
    // Keeps retries, if a reply causes them, from slowing the tests.
    o.retry_base_delay = std::chrono::milliseconds(1);
    return o;
  }

  testing::ScopedEnv env_ = testing::clean_aws_env();
  testing::ScratchDir home_;
};

// Plays both services on one port, told apart by the start of the target; `rfind` with position 0
// matches a prefix only. It runs on the stub's connection threads, so it keeps no state.
StubReply portal_and_dynamo(const RecordedRequest& r) {
  if (r.target.rfind("/federation/credentials", 0) == 0) {
    return StubReply{200, R"({"roleCredentials":{"accessKeyId":"ASIAROLE","secretAccessKey":"ROLESECRET","sessionToken":"ROLETOKEN","expiration":1893456000000}})"};
  }
  return StubReply{200, R"({"TableNames":[]})"};
}

TEST_F(SsoFlow, CachedTokenBuysRoleCredentialsThatSignRequests) {
  StubServer stub(portal_and_dynamo);
  // The extra slash must be trimmed, or the target checked below would begin with two.
  env_.set("QUORVANE_SSO_PORTAL_URL", stub.url() + "/");
  write_token("corp", "BEARER-SECRET", iso(system_clock::now() + std::chrono::hours(1)));

  auto c = client::build_client(client::ProfileTarget{"dev"}, options(stub.url()));
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->region(), "eu-west-1");
  auto reply = c->list_tables(nlohmann::json::object());
  ASSERT_TRUE(reply) << reply.error().display();

  auto reqs = stub.requests();
  // One request fetches the role credentials while the client is built, the other is the table
  // listing.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/federation/credentials?account_id=111122223333&role_name=ReadOnly");
  EXPECT_EQ(reqs[0].header("x-amz-sso_bearer_token"), "BEARER-SECRET");
  // `header` gives an empty string for an absent name, so this shows the portal request carries
  // the bearer token and no signature.
  EXPECT_EQ(reqs[0].header("authorization"), "");

  // The connection went to the loopback stub, yet the signed host is the real endpoint.
  EXPECT_EQ(reqs[1].header("host"), "dynamodb.eu-west-1.amazonaws.com");
  EXPECT_EQ(reqs[1].header("x-amz-security-token"), "ROLETOKEN");
  EXPECT_NE(reqs[1].header("authorization").find("Credential=ASIAROLE/"), std::string::npos);
  // The scope uses the profile's own `region`, not the session's `sso_region`, us-east-1.
  EXPECT_NE(reqs[1].header("authorization").find("/eu-west-1/dynamodb/aws4_request"),
            std::string::npos);
}

TEST_F(SsoFlow, LegacyProfilesUseTheStartUrlCacheFile) {
  StubServer stub(portal_and_dynamo);
  env_.set("QUORVANE_SSO_PORTAL_URL", stub.url());
  write_token("https://legacy.awsapps.com/start", "LEGACY-BEARER",
              iso(system_clock::now() + std::chrono::hours(1)));
  auto c = client::build_client(client::ProfileTarget{"legacy"}, options(stub.url()));
  ASSERT_TRUE(c) << c.error();
  // The fallback is not the profile's `sso_region` either, which is eu-central-1.
  EXPECT_EQ(c->region(), "us-west-2");  // the profile has no region of its own
  auto reqs = stub.requests();
  // No table call is made here, so the single request comes from building the client.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/federation/credentials?account_id=444455556666&role_name=Admin");
  EXPECT_EQ(reqs[0].header("x-amz-sso_bearer_token"), "LEGACY-BEARER");
}

TEST_F(SsoFlow, TokenProblemsAreRecognisableAndSendNothing) {
  StubServer stub(portal_and_dynamo);
  env_.set("QUORVANE_SSO_PORTAL_URL", stub.url());

  // Must run before the first `write_token`, while the cache directory holds no file.
  auto missing = client::build_client(client::ProfileTarget{"dev"}, options(stub.url()));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No cached SSO token for profile 'dev'; sign in to create one");

  write_token("corp", "BEARER-SECRET", iso(system_clock::now() - std::chrono::minutes(1)));
  auto expired = client::build_client(client::ProfileTarget{"dev"}, options(stub.url()));
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error(),
            "The SSO session for profile 'dev' has expired; sign in again to refresh it");

  // A file that cannot be parsed is reported just like a missing one.
  home_.write(".aws/sso/cache/" + cache_key("corp") + ".json", "{not json");
  auto garbled = client::build_client(client::ProfileTarget{"dev"}, options(stub.url()));
  ASSERT_FALSE(garbled);
  EXPECT_EQ(garbled.error(), "No cached SSO token for profile 'dev'; sign in to create one");

  // An expiry that cannot be read counts as expired, so a token of unknown age is not sent.
  write_token("corp", "BEARER-SECRET", "whenever");
  auto undated = client::build_client(client::ProfileTarget{"dev"}, options(stub.url()));
  ASSERT_FALSE(undated);
  EXPECT_EQ(undated.error(), expired.error());

  EXPECT_TRUE(stub.requests().empty());
}

TEST_F(SsoFlow, PortalRefusalsNeverShowTheToken) {
  // The token has to be current, or the build would stop before reaching the portal.
  write_token("corp", "BEARER-SECRET", iso(system_clock::now() + std::chrono::hours(1)));
  struct Case {
    StubReply reply;
    std::string text;
  };
  // A 401 becomes advice to sign in again and drops the service's message. A 403 keeps the error
  // type and message. A 200 without usable credentials is an error as well.
  const std::vector<Case> cases = {
      {{401, R"({"message":"Session token not found or invalid"})",
        {{"x-amzn-ErrorType", "UnauthorizedException:http://internal.amazon.com/coral/"}}},
       "The SSO session for profile 'dev' has expired or is no longer valid; sign in again to "
       "refresh it"},
      {{403, R"({"message":"No access"})", {{"x-amzn-ErrorType", "ForbiddenException"}}},
       "Failed to get SSO role credentials for profile 'dev': service error: "
       "ForbiddenException: No access"},
      {{200, R"({"roleCredentials":{}})"},
       "Failed to get SSO role credentials for profile 'dev': response error: the reply holds "
       "no role credentials"},
  };
  for (const auto& c : cases) {
    // A new stub for each case means a new port, so the variable is set again each time; `env_`
    // still restores the value it saved first. The handler's reference to `c` holds because the
    // stub is gone before the next case.
    StubServer stub([&](const RecordedRequest&) { return c.reply; });
    env_.set("QUORVANE_SSO_PORTAL_URL", stub.url());
    auto r = client::build_client(client::ProfileTarget{"dev"}, options(stub.url()));
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.text);
    EXPECT_EQ(r.error().find("BEARER-SECRET"), std::string::npos);
  }
}

TEST_F(SsoFlow, SettingsAreCheckedBeforeAnyRequest) {
  // No token is cached for this profile, so getting the region error shows that settings are
  // checked before the token is looked up. The region forms part of the portal's host name, where
  // a dot or slash would change the host.
  auto bad = client::build_client(client::ProfileTarget{"badregion"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            "Invalid region 'evil.example/' in profile 'badregion': a region may only contain "
            "letters, digits and hyphens");
  auto partial = client::build_client(client::ProfileTarget{"partial"});
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error(),
            "Profile 'partial' has incomplete single sign-on settings: sso_account_id, "
            "sso_role_name missing");
}

TEST(SsoPortal, BaseUrlFollowsRegionUnlessOverridden) {
  auto env = testing::clean_aws_env();
  EXPECT_EQ(portal_base_url("eu-west-1"), "https://portal.sso.eu-west-1.amazonaws.com");
  // Both trailing slashes go, and the region no longer matters once the override is set.
  env.set("QUORVANE_SSO_PORTAL_URL", "http://127.0.0.1:1234//");
  EXPECT_EQ(portal_base_url("eu-west-1"), "http://127.0.0.1:1234");
}

}  // namespace
}  // namespace quorvane::aws::sso
