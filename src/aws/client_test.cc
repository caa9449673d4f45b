#include "src/aws/client.h"

#include <gtest/gtest.h>

#include "src/aws/http.h"
#include "src/aws/sigv4.h"
#include "src/aws/test_support.h"

namespace quorvane::aws::client {
namespace {

using testing::RecordedRequest;
using testing::StubReply;
using testing::StubServer;

std::chrono::system_clock::time_point fixed_time() {
  return std::chrono::system_clock::from_time_t(1704067200);  // 2024-01-01T00:00:00Z
}

ClientOptions fast_options() {
  ClientOptions o;
  o.retry_base_delay = std::chrono::milliseconds(1);
  o.connect_timeout = std::chrono::milliseconds(1000);
  o.attempt_timeout = std::chrono::milliseconds(5000);
  o.now = fixed_time;
  return o;
}

TEST(ResolveTarget, ProfileStringsAndEnvironment) {
  auto env = testing::clean_aws_env();
  struct Case {
    std::optional<std::string> profile;
    std::optional<std::string> endpoint_env;
    std::optional<std::string> local_dynamo;
    Target expected;
  };
  const std::vector<Case> cases = {
      {"local:http://127.0.0.1:48000", std::nullopt, std::nullopt,
       EndpointTarget{"http://127.0.0.1:48000"}},
      {"dev", std::nullopt, std::nullopt, ProfileTarget{"dev"}},
      {"", std::nullopt, std::nullopt, ProfileTarget{""}},
      {"localdb:abc", std::nullopt, std::nullopt, ProfileTarget{"localdb:abc"}},
      {"Local:http://x", std::nullopt, std::nullopt, ProfileTarget{"Local:http://x"}},
      // A given profile is never overridden by the environment.
      {"dev", "http://127.0.0.1:9", "1", ProfileTarget{"dev"}},
      {std::nullopt, std::nullopt, std::nullopt, DefaultChainTarget{}},
      {std::nullopt, std::nullopt, "TRUE", EndpointTarget{"http://localhost:8000"}},
      {std::nullopt, std::nullopt, "1", EndpointTarget{"http://localhost:8000"}},
      {std::nullopt, std::nullopt, "On", EndpointTarget{"http://localhost:8000"}},
      {std::nullopt, std::nullopt, "yEs", EndpointTarget{"http://localhost:8000"}},
      {std::nullopt, std::nullopt, "0", DefaultChainTarget{}},
      {std::nullopt, std::nullopt, " true", DefaultChainTarget{}},
      {std::nullopt, std::nullopt, "enabled", DefaultChainTarget{}},
      {std::nullopt, "http://127.0.0.1:4566", "true", EndpointTarget{"http://127.0.0.1:4566"}},
      {std::nullopt, "http://127.0.0.1:4566", std::nullopt, EndpointTarget{"http://127.0.0.1:4566"}},
  };
  for (const auto& c : cases) {
    env.set("DYNAMODB_LOCAL_ENDPOINT", c.endpoint_env);
    env.set("LOCAL_DYNAMO", c.local_dynamo);
    auto t = resolve_target(c.profile);
    ASSERT_TRUE(t) << c.profile.value_or("<none>");
    EXPECT_TRUE(*t == c.expected) << c.profile.value_or("<none>") << " / "
                                  << c.local_dynamo.value_or("<unset>");
  }

  auto bare = resolve_target(std::string("local:"));
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error(), "Local connection profile has no endpoint URL");
}

TEST(BuildClient, EndpointTargetsUsePlaceholderCredentials) {
  auto env = testing::clean_aws_env();
  auto c = build_client(EndpointTarget{"http://localhost:8000"});
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->region(), "us-east-1");
  EXPECT_EQ(c->endpoint(), "http://localhost:8000");

  for (std::string bad : {"localhost:8000", "ftp://host/", "http://", "not a url", "",
                          "http://user:hunter2@localhost:8000"}) {
    auto r = build_client(EndpointTarget{bad});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(),
              "Invalid endpoint URL: expected http:// or https:// followed by a host (and no user "
              "name)");
  }
}

TEST(BuildClient, ProfileTargetsReadRegionAndCredentials) {
  auto env = testing::clean_aws_env();
  testing::ScratchDir home;
  env.set("HOME", home.path().string());
  home.write(".aws/config",
             "[profile eu]\nregion = eu-west-1\n"
             "[profile noregion]\n"
             "[profile china]\nregion = cn-north-1\n"
             "[profile evil]\nregion = attacker.example/x\n"
             "[default]\nregion = ap-south-1\n");
  home.write(".aws/credentials",
             "[eu]\naws_access_key_id = AKIDEU\naws_secret_access_key = S1\n"
             "[noregion]\naws_access_key_id = AKIDNR\naws_secret_access_key = S2\n"
             "[china]\naws_access_key_id = AKIDCN\naws_secret_access_key = S3\n"
             "[evil]\naws_access_key_id = AKIDEV\naws_secret_access_key = S4\n"
             "[default]\naws_access_key_id = AKIDDF\naws_secret_access_key = S5\n");

  auto eu = build_client(ProfileTarget{"eu"});
  ASSERT_TRUE(eu) << eu.error();
  EXPECT_EQ(eu->region(), "eu-west-1");
  EXPECT_EQ(eu->endpoint(), "https://dynamodb.eu-west-1.amazonaws.com");

  auto nr = build_client(ProfileTarget{"noregion"});
  ASSERT_TRUE(nr);
  EXPECT_EQ(nr->region(), "us-west-2");

  auto cn = build_client(ProfileTarget{"china"});
  ASSERT_TRUE(cn);
  EXPECT_EQ(cn->endpoint(), "https://dynamodb.cn-north-1.amazonaws.com.cn");

  auto evil = build_client(ProfileTarget{"evil"});
  ASSERT_FALSE(evil);
  EXPECT_EQ(evil.error(),
            "Invalid region 'attacker.example/x' in profile 'evil': a region may only contain "
            "letters, digits and hyphens");

  auto ghost = build_client(ProfileTarget{"ghost"});
  ASSERT_FALSE(ghost);
  EXPECT_EQ(ghost.error(), "The config profile (ghost) could not be found");

  auto chain = build_client(DefaultChainTarget{});
  ASSERT_TRUE(chain) << chain.error();
  EXPECT_EQ(chain->region(), "ap-south-1");

  env.set("HOME", std::nullopt);
  env.set("AWS_CONFIG_FILE", (home.path() / ".aws/config").string());
  env.set("AWS_SHARED_CREDENTIALS_FILE", (home.path() / ".aws/credentials").string());
  auto via_env = build_client(ProfileTarget{"eu"});
  ASSERT_TRUE(via_env) << via_env.error();
}

// A loopback endpoint: the request on the wire is the one we signed, and the reply comes
// back as JSON.
TEST(DynamoClient, RoundTripIsSignedAndTyped) {
  auto env = testing::clean_aws_env();
  StubServer stub([](const RecordedRequest&) {
    return StubReply{200, R"({"TableNames":["a","b"],"LastEvaluatedTableName":"b"})"};
  });
  auto target = resolve_target("local:" + stub.url());
  ASSERT_TRUE(target);
  auto client = build_client(*target, fast_options());
  ASSERT_TRUE(client);

  auto reply = client->list_tables({{"Limit", 2}});
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ((*reply)["TableNames"], nlohmann::json::array({"a", "b"}));

  auto reqs = stub.requests();
  ASSERT_EQ(reqs.size(), 1u);
  const auto& r = reqs[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/");
  EXPECT_EQ(r.header("content-type"), "application/x-amz-json-1.0");
  EXPECT_EQ(r.header("x-amz-target"), "DynamoDB_20120810.ListTables");
  EXPECT_EQ(r.header("host"), "127.0.0.1:" + std::to_string(stub.port()));
  EXPECT_EQ(r.header("x-amz-date"), "20240101T000000Z");
  EXPECT_EQ(r.header("x-amz-security-token"), "");
  EXPECT_EQ(nlohmann::json::parse(r.body), nlohmann::json({{"Limit", 2}}));

  // Re-sign what arrived: the signature must cover exactly the headers that were sent.
  sigv4::SignableRequest again{"POST", stub.url(),
                               {{"Content-Type", r.header("content-type")},
                                {"Host", r.header("host")},
                                {"X-Amz-Target", r.header("x-amz-target")}},
                               r.body};
  ASSERT_TRUE(sigv4::sign(again, credentials::placeholder_credentials(),
                          {"us-east-1", "dynamodb", fixed_time()}));
  std::string expected_auth;
  for (const auto& [k, v] : again.headers) {
    if (k == "Authorization") expected_auth = v;
  }
  EXPECT_EQ(r.header("authorization"), expected_auth);
  EXPECT_EQ(expected_auth.rfind("AWS4-HMAC-SHA256 Credential=zorbi/20240101/us-east-1/dynamodb/"
                                "aws4_request, SignedHeaders=content-type;host;x-amz-date;"
                                "x-amz-target, Signature=",
                                0),
            0u);
}

TEST(DynamoClient, EveryOperationSendsItsTarget) {
  auto env = testing::clean_aws_env();
  StubServer stub([](const RecordedRequest&) { return StubReply{}; });
  auto client = build_client(EndpointTarget{stub.url()}, fast_options());
  ASSERT_TRUE(client);
  const nlohmann::json r = {{"TableName", "t"}};
  using Call = DynamoClient::Reply (DynamoClient::*)(const nlohmann::json&) const;
  const std::vector<std::pair<Call, std::string>> calls = {
      {&DynamoClient::list_tables, "ListTables"},
      {&DynamoClient::describe_table, "DescribeTable"},
      {&DynamoClient::query, "Query"},
      {&DynamoClient::scan, "Scan"},
      {&DynamoClient::get_item, "GetItem"},
      {&DynamoClient::put_item, "PutItem"},
      {&DynamoClient::update_item, "UpdateItem"},
      {&DynamoClient::delete_item, "DeleteItem"},
      {&DynamoClient::batch_get_item, "BatchGetItem"},
      {&DynamoClient::batch_write_item, "BatchWriteItem"},
      {&DynamoClient::create_table, "CreateTable"},
      {&DynamoClient::delete_table, "DeleteTable"},
  };
  for (const auto& [call, name] : calls) {
    auto reply = ((*client).*call)(r);
    ASSERT_TRUE(reply) << name;
    EXPECT_EQ(*reply, nlohmann::json::object());
  }
  auto reqs = stub.requests();
  ASSERT_EQ(reqs.size(), calls.size());
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(reqs[i].header("x-amz-target"), "DynamoDB_20120810." + calls[i].second);
  }
}

TEST(DynamoClient, ServiceErrorsAreReadFromTypeAndMessage) {
  auto env = testing::clean_aws_env();
  struct Case {
    StubReply reply;
    std::string display;
    bool retried;
  };
  const std::vector<Case> cases = {
      {{400, R"({"__type":"com.amazonaws.dynamodb.v20120810#ResourceNotFoundException","message":"Requested resource not found"})"},
       "service error: ResourceNotFoundException: Requested resource not found", false},
      {{400, R"({"__type":"com.amazon.coral.validate#ValidationException","Message":"1 validation error detected"})"},
       "service error: ValidationException: 1 validation error detected", false},
      {{400, R"({"__type":"ConditionalCheckFailedException"})"},
       "service error: ConditionalCheckFailedException", false},
      {{400, "", {{"x-amzn-ErrorType", "UnrecognizedClientException:http://internal/"}}},
       "service error: UnrecognizedClientException", false},
      {{400, R"({"__type":"com.amazonaws.dynamodb.v20120810#ProvisionedThroughputExceededException","message":"slow down"})"},
       "service error: ProvisionedThroughputExceededException: slow down", true},
      {{400, R"({"__type":"com.amazon.coral.availability#ThrottlingException","message":"Rate exceeded"})"},
       "service error: ThrottlingException: Rate exceeded", true},
      {{500, R"({"__type":"com.amazon.coral.service#InternalServerError","message":"oops"})"},
       "service error: InternalServerError: oops", true},
      {{503, "<html>busy</html>"}, "response error: HTTP status 503", true},
      {{200, "<html>hello</html>"}, "response error: unreadable reply body", false},
      {{200, "[1,2]"}, "response error: unreadable reply body", false},
      {{404, "not found"}, "response error: HTTP status 404", false},
  };
  for (const auto& c : cases) {
    StubServer stub([&](const RecordedRequest&) { return c.reply; });
    auto client = build_client(EndpointTarget{stub.url()}, fast_options());
    ASSERT_TRUE(client);
    auto reply = client->describe_table({{"TableName", "t"}});
    ASSERT_FALSE(reply) << c.display;
    EXPECT_EQ(reply.error().display(), c.display);
    EXPECT_EQ(stub.requests().size(), c.retried ? 3u : 1u) << c.display;
  }
}

TEST(DynamoClient, ThrottlingIsRetriedUntilSuccess) {
  auto env = testing::clean_aws_env();
  std::atomic<int> n{0};
  StubServer stub([&](const RecordedRequest&) {
    if (n++ < 2) {
      return StubReply{400, R"({"__type":"com.amazonaws.dynamodb.v20120810#ThrottlingException","message":"x"})"};
    }
    return StubReply{200, R"({"Count":1})"};
  });
  auto client = build_client(EndpointTarget{stub.url()}, fast_options());
  ASSERT_TRUE(client);
  auto reply = client->scan({{"TableName", "t"}});
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ((*reply)["Count"], 1);
  EXPECT_EQ(stub.requests().size(), 3u);
}

TEST(DynamoClient, TransportFailures) {
  auto env = testing::clean_aws_env();
  // Nothing listens: a dispatch failure, retried up to the bound.
  auto opts = fast_options();
  opts.max_attempts = 2;
  auto closed = build_client(EndpointTarget{"http://127.0.0.1:" + std::to_string(testing::closed_port())}, opts);
  ASSERT_TRUE(closed);
  auto refused = closed->list_tables(nlohmann::json::object());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, error::SdkErrorKind::DispatchFailure);
  EXPECT_EQ(refused.error().display().rfind("dispatch failure: ", 0), 0u) << refused.error().display();

  // A server that answers too late: the attempt's total time-out.
  StubServer slow([](const RecordedRequest&) { return StubReply{200, "{}", {}, 1500}; });
  opts.max_attempts = 1;
  opts.attempt_timeout = std::chrono::milliseconds(200);
  auto late = build_client(EndpointTarget{slow.url()}, opts);
  ASSERT_TRUE(late);
  auto timed_out = late->list_tables(nlohmann::json::object());
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().display(), "request has timed out");

  // A bound on the whole call also bounds the retries.
  opts.max_attempts = 5;
  opts.attempt_timeout = std::chrono::milliseconds(5000);
  opts.operation_timeout = std::chrono::milliseconds(300);
  auto bounded = build_client(EndpointTarget{slow.url()}, opts);
  ASSERT_TRUE(bounded);
  auto start = std::chrono::steady_clock::now();
  auto r = bounded->list_tables(nlohmann::json::object());
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, error::SdkErrorKind::Timeout);
  EXPECT_LT(elapsed, std::chrono::milliseconds(1400));
}

TEST(DynamoClient, RequestsThatCannotBeBuiltAreNotSent) {
  auto env = testing::clean_aws_env();
  StubServer stub([](const RecordedRequest&) { return StubReply{}; });
  auto client = build_client(EndpointTarget{stub.url()}, fast_options());
  ASSERT_TRUE(client);
  auto r = client->put_item({{"TableName", "t"}, {"Item", {{"a", {{"S", "\xff\xfe"}}}}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "failed to construct request: the request holds text that is not UTF-8");
  EXPECT_TRUE(stub.requests().empty());
}

// A session token travels signed; neither it nor the secret shows in any error text.
TEST(DynamoClient, SessionTokenIsSignedAndSecretsStayOutOfErrors) {
  auto env = testing::clean_aws_env();
  StubServer stub([](const RecordedRequest&) {
    return StubReply{400, R"({"__type":"#UnrecognizedClientException","message":"The security token included in the request is invalid."})"};
  });
  DynamoClient client(stub.url(), "us-east-1",
                      {"AKIDSECRETID", "SUPERSECRETKEY", "SESSIONTOKENVALUE", std::nullopt},
                      fast_options());
  auto r = client.get_item({{"TableName", "t"}});
  ASSERT_FALSE(r);
  auto text = r.error().display();
  for (const char* secret : {"SUPERSECRETKEY", "SESSIONTOKENVALUE", "Signature="}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
  auto req = stub.requests().at(0);
  EXPECT_EQ(req.header("x-amz-security-token"), "SESSIONTOKENVALUE");
  EXPECT_NE(req.header("authorization").find("x-amz-security-token"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::aws::client

namespace quorvane::aws::client {
namespace {

// A reply whose body does not match its x-amz-crc32 is damaged: retried, then refused.
TEST(DynamoClient, ChecksumMismatchIsRetried) {
  auto env = testing::clean_aws_env();
  std::atomic<int> n{0};
  StubServer stub([&](const RecordedRequest&) {
    const std::string body = R"({"Count":0})";
    // 1093783883 is the CRC-32 of that body.
    return StubReply{200, body, {{"x-amz-crc32", n++ == 0 ? "12345" : "1093783883"}}};
  });
  auto client = build_client(EndpointTarget{stub.url()}, fast_options());
  ASSERT_TRUE(client);
  auto r = client->scan({{"TableName", "t"}});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(stub.requests().size(), 2u);

  StubServer broken([](const RecordedRequest&) {
    return StubReply{200, "{}", {{"x-amz-crc32", "1"}}};
  });
  auto bad = build_client(EndpointTarget{broken.url()}, fast_options());
  ASSERT_TRUE(bad);
  auto refused = bad->scan({{"TableName", "t"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "response error: the reply does not match its x-amz-crc32 checksum");
  EXPECT_EQ(broken.requests().size(), 3u);
}

// One built client serves several threads at once.
TEST(DynamoClient, ConcurrentCallsShareOneClient) {
  auto env = testing::clean_aws_env();
  StubServer stub([](const RecordedRequest& r) { return StubReply{200, r.body}; });
  auto client = build_client(EndpointTarget{stub.url()}, fast_options());
  ASSERT_TRUE(client);
  constexpr int kThreads = 6, kCalls = 10;
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        nlohmann::json req = {{"TableName", "t"}, {"Limit", t * 100 + i}};
        auto r = client->scan(req);
        if (r && *r == req) ++ok;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), kThreads * kCalls);
}

}  // namespace
}  // namespace quorvane::aws::client
