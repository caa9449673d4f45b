/*
 * Drives the OIDC client and the AWS CLI against one in-process stub server and compares what each
 * sends and reads. The fixture points HOME and the client's endpoint override at its own scratch
 * directory and stub, and holds a /token reply that a test may swap before a call. The stub
 * records requests in arrival order for a test to read back. Running the CLI first shows that the
 * real tool accepts a stub reply before the client is held to it.
 */
#include "src/aws/oidc.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "src/aws/test_support.h"

namespace quorvane::aws::oidc {
namespace {

using testing::RecordedRequest;
using testing::StubReply;
using testing::StubServer;

const std::vector<std::pair<std::string, std::string>> kJson = {{"Content-Type", "application/json"}};

// The fake service of these tests and of the sign-in command tests: fixed replies for
// registration and device authorization, and a settable reply for /token.
StubReply fake_oidc(const RecordedRequest& r, const StubReply& token_reply) {
  // Matched on the exact target. Whatever is neither of the two fixed paths gets the token reply,
  // so a misspelt path is still answered and shows only when the recorded targets are compared.
  if (r.target == "/client/register") {
    return StubReply(200,
                     R"({"clientId":"cid-1","clientSecret":"secret-1","clientIdIssuedAt":1,)"
                     R"("clientSecretExpiresAt":2})",
                     kJson);
  }
  if (r.target == "/device_authorization") {
    return StubReply(200,
                     R"({"deviceCode":"dc-1","userCode":"ABCD-EFGH","verificationUri":"https://v",)"
                     R"("verificationUriComplete":"https://v?code=ABCD-EFGH","expiresIn":600,"interval":5})",
                     kJson);
  }
  return token_reply;
}

// stub_ is declared last, so it is destroyed first, while mu_ and token_reply_, which its handler
// reaches through this, still exist. Keep new members that the handler uses above it.
class OidcStub : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("HOME", home_.path().string());
    // The CLI would otherwise fetch a parameter that looks like a URL (the start URL).
    home_.write(".aws/config", "[default]\ncli_follow_urlparam = false\n");
    env_.set(kOverrideEnv, stub_.url());
  }

  void set_token_reply(StubReply r) {
    // The handler copies token_reply_ out under the same mutex, so a request sees either the old
    // reply or the new one whole.
    std::lock_guard lock(mu_);
    token_reply_ = std::move(r);
  }

  // Runs `aws sso-oidc {args}` against the stub; exit status and stdout+stderr.
  std::pair<int, std::string> cli(const std::string& args) {
    // args goes into the command line as it stands, so a value with spaces or shell characters
    // needs its own quotes. Stderr is merged in because the CLI's error text is searched for
    // there.
    return testing::run_command("aws sso-oidc " + args + " --region us-east-1 --endpoint-url " + stub_.url() +
                                " --output json 2>&1");
  }

  testing::ScratchDir home_;
  testing::ScopedEnv env_ = testing::clean_aws_env();
  std::mutex mu_;
  StubReply token_reply_{200, R"({"accessToken":"at-1","tokenType":"Bearer","expiresIn":3600})", kJson};
  StubServer stub_{[this](const RecordedRequest& r) {
    std::lock_guard lock(mu_);
    return fake_oidc(r, token_reply_);
  }};
};

TEST_F(OidcStub, SendsWhatTheAwsCliSends) {
  // The stub first proves itself against the CLI: it reads every reply.
  struct CliCase {
    const char* args;
    const char* member;  // one member of the reply to check, when any
    nlohmann::json expected;
  };
  // The order matters: case i must be the same call as the i-th client call further down, since
  // recorded requests are paired by position.
  const CliCase cli_cases[] = {
      {"register-client --client-name Quorvane --client-type public --scopes a,b", "clientId", "cid-1"},
      {"start-device-authorization --client-id cid-1 --client-secret secret-1 "
       "--start-url https://corp.awsapps.com/start",
       "interval", 5},
      {"create-token --client-id cid-1 --client-secret secret-1 "
       "--grant-type urn:ietf:params:oauth:grant-type:device_code --device-code dc-1",
       "accessToken", "at-1"},
      {"create-token --client-id cid-1 --client-secret secret-1 "
       "--grant-type refresh_token --refresh-token rt-1",
       nullptr, nullptr},
  };
  for (const auto& c : cli_cases) {
    auto [rc, out] = cli(c.args);
    ASSERT_EQ(rc, 0) << c.args << "\n" << out;
    if (c.member) EXPECT_EQ(nlohmann::json::parse(out)[c.member], c.expected) << c.args;
  }

  Client client("us-east-1");
  auto reg = client.register_client("Quorvane", "public", "a,b");
  ASSERT_TRUE(reg.ok()) << reg.error().display();
  EXPECT_EQ(reg->client_id, "cid-1");
  EXPECT_EQ(reg->client_secret, "secret-1");
  auto dev = client.start_device_authorization("cid-1", "secret-1", "https://corp.awsapps.com/start");
  ASSERT_TRUE(dev.ok());
  EXPECT_EQ(dev->device_code, "dc-1");
  EXPECT_EQ(dev->verification_uri_complete, "https://v?code=ABCD-EFGH");
  EXPECT_EQ(dev->expires_in, 600);
  EXPECT_EQ(dev->interval, 5);
  // The grant decides which of the last two fields is filled. The other must be left out of the
  // body, not sent as null, to equal the CLI's body.
  auto tok = client.create_token({"cid-1", "secret-1", std::string(kDeviceCodeGrant), "dc-1", std::nullopt});
  ASSERT_TRUE(tok.ok());
  EXPECT_EQ(tok->access_token, "at-1");
  EXPECT_EQ(tok->expires_in, 3600);
  EXPECT_EQ(tok->refresh_token, std::nullopt);
  ASSERT_TRUE(
      client.create_token({"cid-1", "secret-1", std::string(kRefreshTokenGrant), std::nullopt, "rt-1"}).ok());

  auto reqs = stub_.requests();
  // Four CLI calls, then four client calls. A repeated or extra request would shift the pairs, so
  // the count is checked before indexing.
  ASSERT_EQ(reqs.size(), 8u);
  for (size_t i = 0; i < 4; ++i) {
    const auto& theirs = reqs[i];
    const auto& ours = reqs[i + 4];
    EXPECT_EQ(ours.method, "POST");
    EXPECT_EQ(ours.target, theirs.target);
    EXPECT_EQ(nlohmann::json::parse(ours.body), nlohmann::json::parse(theirs.body)) << ours.body;
    EXPECT_EQ(ours.header("content-type"), "application/json");
    EXPECT_EQ(ours.header("authorization"), "");  // unsigned, as the CLI sends it
  }
  // The parsed comparison above ignores key order; this one fixes the exact bytes. It also shows
  // that a,b travels as one scope string and is not split at the comma.
  EXPECT_EQ(reqs[4].body, R"({"clientName":"Quorvane","clientType":"public","scopes":["a,b"]})");
}

TEST_F(OidcStub, FailuresKeepTheServiceKindAndDescription) {
  struct Case {
    const char* what;
    StubReply reply;
    const char* cli_text;  // what the CLI reads from the same reply; empty: not asked
    std::string kind;
    std::string text;
  };
  // The kind comes from the header or from code or __type in the body, cut to the bare name: the
  // header value ends at its colon, and com.amazon#InvalidScopeException starts after the #. A
  // declared kind is followed by the description if there is one; an undeclared kind goes in
  // brackets and its description x is dropped.
  const Case cases[] = {
      {"header kind",
       StubReply(400, R"({"error":"authorization_pending","error_description":"wait"})",
                 {{"x-amzn-ErrorType", "AuthorizationPendingException:http://x"}}),
       "(AuthorizationPendingException) when calling the CreateToken operation: wait",
       "AuthorizationPendingException", "AuthorizationPendingException: wait"},
      {"body code, no description", StubReply(400, R"({"code":"InvalidGrantException"})"),
       "(InvalidGrantException)", "InvalidGrantException", "InvalidGrantException"},
      {"body __type",
       StubReply(400, R"({"__type":"com.amazon#InvalidScopeException","error_description":"s"})"), "",
       "InvalidScopeException", "InvalidScopeException: s"},
      {"undeclared kind",
       StubReply(400, R"({"error_description":"x"})", {{"x-amzn-ErrorType", "WeirdException"}}),
       "(WeirdException)", "WeirdException", "unhandled error (WeirdException)"},
      {"no kind", StubReply(502, "<html>bad gateway</html>"), "", "", "unhandled error"},
  };
  for (const auto& c : cases) {
    set_token_reply(c.reply);
    if (*c.cli_text) {
      auto [rc, out] =
          cli("create-token --client-id c --client-secret s --grant-type refresh_token "
              "--refresh-token r");
      EXPECT_NE(rc, 0) << c.what;
      EXPECT_NE(out.find(c.cli_text), std::string::npos) << c.what << ": " << out;
    }
    Client client("us-east-1");
    auto r = client.create_token({"c", "s", std::string(kRefreshTokenGrant), std::nullopt, "r"});
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(error_kind(r.error()), c.kind) << c.what;
    EXPECT_EQ(create_token_error_text(r.error()), c.text) << c.what;
  }
}

TEST_F(OidcStub, ARegionOutsideTheHostAlphabetSendsNothing) {
  for (const char* region : {"evil.example/", "us-east-1@x", "", "eu west"}) {
    // The region becomes part of the host name, where a slash would end the host early and an @
    // would turn what precedes it into user info. It is refused even though the override here
    // points elsewhere.
    Client client(region);
    auto r = client.register_client("Quorvane", "public", "sso:account:access");
    ASSERT_FALSE(r.ok()) << region;
    EXPECT_EQ(r.error().category(), "failed to construct request");
  }
  EXPECT_TRUE(stub_.requests().empty());
  testing::ScopedEnv unset{{kOverrideEnv, std::nullopt}};
  EXPECT_EQ(Client("eu-west-1").base_url(), "https://oidc.eu-west-1.amazonaws.com");
}

TEST(OidcReply, AReplyThatCannotBeReadNeverQuotesIt) {
  StubServer stub([](const RecordedRequest&) {
    // expiresIn is text where a number is expected, so reading fails although the status is 200
    // and a token is present. A quoted body would carry at-secret into messages, hence the fixed
    // error text below.
    return StubReply(200, R"({"accessToken":"at-secret","expiresIn":"soon"})", kJson);
  });
  testing::ScopedEnv env{{kOverrideEnv, stub.url()}};
  auto r = Client("us-east-1").create_token({"c", "s", std::string(kRefreshTokenGrant), std::nullopt, "r"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "response error: unreadable reply body");
  EXPECT_EQ(create_token_error_text(r.error()), "unhandled error");
}

}  // namespace
}  // namespace quorvane::aws::oidc
