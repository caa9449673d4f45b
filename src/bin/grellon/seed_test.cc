/*
 * Runs the seeding program from environment lookup to exit status and checks its output, its
 * pauses and the requests it sends. Most runs talk to a stub HTTP server whose scripted replies
 * depend on two counters, one for describes and one for puts; the endpoint table uses an in-memory
 * transport instead. Pauses are recorded rather than slept, so polling costs no time. The
 * remaining tests call the item, status and UTF-8 helpers directly.
 */
#include "src/bin/grellon/seed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <sstream>

#include "src/aws/http.h"
#include "src/aws/test_support.h"

namespace quorvane::grellon {
namespace {

using aws::testing::RecordedRequest;
using aws::testing::ScopedEnv;
using aws::testing::StubReply;
using aws::testing::StubServer;

// The complete output of a run whose first describe is already ACTIVE. Other tests insert lines
// into it or cut it at a marker, so a change of wording here reaches them too.
const char* const kSuccess =
    "Setting up DynamoDB Local test table...\n"
    "Deleting table 'test-table' if it exists...\n"
    "Creating table 'test-table'...\n"
    "Waiting for table to be active...\n"
    "Table is active!\n"
    "Populating table with sample data...\n"
    "  Adding item: user-1\n"
    "  Adding item: user-2\n"
    "  Adding item: user-3\n"
    "\n"
    "\xE2\x9C\x85 Setup complete!\n"
    "   Table: test-table\n"
    "   Items: 3 sample items added\n"
    "\n"
    "You can now use your application to view and interact with this table.\n";

// The target header has the form "<service version>.<operation>", so the text after the first dot
// is the operation. A text without a dot is returned whole.
std::string op_of(const std::string& amz_target) {
  auto dot = amz_target.find('.');
  return dot == std::string::npos ? amz_target : amz_target.substr(dot + 1);
}

// What one run left behind; pauses holds the requested sleeps in order.
struct Outcome {
  int status;
  std::string out;
  std::string err;
  std::vector<std::chrono::milliseconds> pauses;
};

// The sleep callback only records the duration and returns at once, so the polling loop runs at
// full speed.
Outcome run_with(const EnvLookup& env, const aws::client::ClientOptions& options = {}) {
  std::ostringstream out, err;
  Outcome o;
  o.status = run(env, out, err, options, [&](std::chrono::milliseconds d) { o.pauses.push_back(d); });
  o.out = out.str();
  o.err = err.str();
  return o;
}

// The lambda captures the URL by value, so the lookup stays valid after the caller's string is
// gone. LOCAL_DYNAMO reads as unset.
EnvLookup endpoint_env(const std::string& url) {
  return [url](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "DYNAMODB_LOCAL_ENDPOINT") return url;
    return std::nullopt;
  };
}

// A local server that knows no table yet, keeps reporting odd or pending states, then ACTIVE.
StubReply scripted(const RecordedRequest& r, std::atomic<int>& describes, std::atomic<int>& puts,
                   int failing_put) {
  auto op = op_of(r.header("x-amz-target"));
  if (op == "DeleteTable") {
    // The delete always fails here, so a run that succeeds against this script also shows that the
    // delete's result does not matter.
    return {400, R"({"__type":"com.amazonaws.dynamodb.v20120810#ResourceNotFoundException","message":"Requested resource not found"})"};
  }
  if (op == "DescribeTable") {
    // The first two replies carry no status and must add no output line; the next two add one line
    // each.
    static const char* const kReplies[] = {
        "{}",
        R"({"Table":{}})",
        R"({"Table":{"TableName":"test-table","TableStatus":"CREATING"}})",
        R"({"Table":{"TableName":"test-table","TableStatus":"INACCESSIBLE_ENCRYPTION_CREDENTIALS"}})",
        R"({"Table":{"TableName":"test-table","TableStatus":"ACTIVE"}})",
    };
    // The counter's starting value picks the first reply: from 0 all five are played, from 4 the
    // first describe is already ACTIVE. Later calls stay on the last entry.
    int n = describes++;
    return {200, kReplies[n < 4 ? n : 4]};
  }
  // The operation is tested first, so only puts are counted. The count is at least 1 when
  // compared, which makes a failing_put of 0 mean that no put fails.
  if (op == "PutItem" && ++puts == failing_put) {
    return {400, R"({"__type":"com.amazonaws.dynamodb.v20120810#ValidationException","message":"Item too odd"})"};
  }
  return {200, "{}"};
}

TEST(GrellonSeed, RecreatesTableWaitsThroughOddStatesAndPutsTheSamples) {
  // Declared before the stub, whose handler holds references to them, so that they are destroyed
  // after it.
  std::atomic<int> describes{0}, puts{0};
  StubServer stub([&](const RecordedRequest& r) { return scripted(r, describes, puts, 0); });
  auto o = run_with(endpoint_env(stub.url()));

  std::string expected = kSuccess;
  // Replacing zero characters is an insertion: the two waiting lines go directly before "Table is
  // active!".
  expected.replace(expected.find("Table is active!"), 0,
                   "  Table status: Creating, waiting...\n"
                   "  Table status: InaccessibleEncryptionCredentials, waiting...\n");
  EXPECT_EQ(o.out, expected);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
  // After the delete, then after each of the four describes that were not ACTIVE.
  EXPECT_EQ(o.pauses, std::vector<std::chrono::milliseconds>(5, std::chrono::milliseconds(500)));

  auto reqs = stub.requests();
  std::vector<std::string> ops;
  for (const auto& r : reqs) ops.push_back(op_of(r.header("x-amz-target")));
  std::vector<std::string> want = {"DeleteTable", "CreateTable"};
  // Four describes that are not ACTIVE and the one that is.
  want.insert(want.end(), 5, "DescribeTable");
  want.insert(want.end(), 3, "PutItem");
  ASSERT_EQ(ops, want);

  auto body = [&](size_t i) { return nlohmann::json::parse(reqs[i].body); };
  EXPECT_EQ(body(0), nlohmann::json::parse(R"({"TableName":"test-table"})"));
  EXPECT_EQ(body(1), nlohmann::json::parse(R"({"TableName":"test-table",
      "AttributeDefinitions":[{"AttributeName":"id","AttributeType":"S"},{"AttributeName":"timestamp","AttributeType":"N"}],
      "KeySchema":[{"AttributeName":"id","KeyType":"HASH"},{"AttributeName":"timestamp","KeyType":"RANGE"}],
      "BillingMode":"PAY_PER_REQUEST"})"));
  // Requests 2 to 6 are the describes, whose body names just the table, exactly as the delete's
  // body does.
  for (size_t i = 2; i < 7; ++i) EXPECT_EQ(body(i), body(0));
  const char* const items[] = {
      R"({"id":{"S":"user-1"},"timestamp":{"N":"1704067200"},"name":{"S":"Alice"},"email":{"S":"alice@example.com"},"roles":{"L":[{"S":"admin"},{"S":"user"}]},"metadata":{"M":{"created_by":{"S":"setup-script"},"version":{"N":"1"}}}})",
      R"({"id":{"S":"user-2"},"timestamp":{"N":"1704153600"},"name":{"S":"Bob"},"email":{"S":"bob@example.com"},"roles":{"L":[{"S":"user"}]},"metadata":{"M":{"created_by":{"S":"setup-script"},"version":{"N":"1"}}}})",
      R"({"id":{"S":"user-3"},"timestamp":{"N":"1704240000"},"name":{"S":"Charlie"},"email":{"S":"charlie@example.com"},"roles":{"L":[{"S":"user"},{"S":"moderator"}]},"metadata":{"M":{"created_by":{"S":"setup-script"},"version":{"N":"1"}}}})",
  };
  for (size_t i = 0; i < 3; ++i) {
    // The puts follow the delete, the create and five describes, so they start at index 7.
    EXPECT_EQ(body(7 + i), (nlohmann::json{{"TableName", "test-table"},
                                           {"Item", nlohmann::json::parse(items[i])}}));
  }
}

TEST(GrellonSeed, FailedSecondPutStopsBeforeTheThirdItemAndTheClosingBlock) {
  // Starting at 4 makes the first describe ACTIVE, which leaves the puts as the only thing that
  // varies; the second one is refused.
  std::atomic<int> describes{4}, puts{0};
  StubServer stub([&](const RecordedRequest& r) { return scripted(r, describes, puts, 2); });
  auto o = run_with(endpoint_env(stub.url()));

  // Takes the part of the text before the marker. The line for user-2 is still in it, because an
  // item is announced before its put is sent.
  std::string expected(kSuccess, std::string(kSuccess).find("  Adding item: user-3"));
  EXPECT_EQ(o.out, expected);
  EXPECT_EQ(o.err, "Error: service error: ValidationException: Item too odd\n");
  EXPECT_EQ(o.status, 1);
  int put_requests = 0;
  for (const auto& r : stub.requests()) {
    if (op_of(r.header("x-amz-target")) == "PutItem") {
      ++put_requests;
      EXPECT_EQ(r.body.find("user-3"), std::string::npos);
    }
  }
  // One request for user-1 and one for user-2: the refused put was not sent again.
  EXPECT_EQ(put_requests, 2);
}

// The delete fails first and is ignored, so the error that surfaces belongs to the create, and the
// output stops before "Waiting".
TEST(GrellonSeed, UnreachableEndpointFailsAtCreateAfterThreeLines) {
  aws::client::ClientOptions fast;
  // A base delay of 1 ms keeps any retries against the closed port short.
  fast.retry_base_delay = std::chrono::milliseconds(1);
  auto o = run_with(endpoint_env("http://127.0.0.1:" + std::to_string(aws::testing::closed_port())), fast);
  EXPECT_EQ(o.out, std::string(kSuccess, std::string(kSuccess).find("Waiting")));
  // Finding the prefix at position 0 means the text starts with it. The rest is left open because
  // the wording of a connection failure depends on the system.
  EXPECT_EQ(o.err.rfind("Error: dispatch failure: ", 0), 0u) << o.err;
  EXPECT_EQ(o.err.back(), '\n');
  // The first newline is also the last character, so the error is a single line.
  EXPECT_EQ(o.err.find('\n'), o.err.size() - 1);
  EXPECT_EQ(o.status, 1);
}

// Counts requests and answers each as a healthy local server would, without a network.
class CountingTransport : public aws::http::HttpTransport {
 public:
  common::Result<aws::http::Response, aws::error::SdkError> send(
      const aws::http::Request& request, const aws::http::Timeouts&) override {
    // The lock covers the list of URLs, should requests arrive from more than one thread.
    std::lock_guard lock(mu_);
    urls.push_back(request.url);
    aws::http::Response r;
    r.status = 200;
    std::string op;
    for (const auto& [k, v] : request.headers) {
      // The name is compared exactly, including case. If it did not match, describes would be
      // answered "{}" and the seeding loop would keep polling.
      if (k == "X-Amz-Target") op = op_of(v);
    }
    r.body = op == "DescribeTable" ? R"({"Table":{"TableStatus":"ACTIVE"}})" : "{}";
    return r;
  }
  std::mutex mu_;
  std::vector<std::string> urls;
};

TEST(GrellonEnvironment, ChoosesTheEndpointOrExplainsWhyNot) {
  const std::string two_lines =
      "Error: LOCAL_DYNAMO or DYNAMODB_LOCAL_ENDPOINT must be set\n"
      "Usage: LOCAL_DYNAMO=1 grellon\n";
  // The same message in quotes and without the usage line, expected when LOCAL_DYNAMO is set to a
  // value that is not accepted.
  const std::string quoted = "Error: \"LOCAL_DYNAMO or DYNAMODB_LOCAL_ENDPOINT must be set\"\n";
  struct Case {
    std::optional<std::string> local;
    std::optional<std::string> endpoint;
    int status;
    std::string err;
    std::string url;  // empty: no request at all
  };
  // The byte 0xFF is not valid UTF-8 and counts as unset. Alone in LOCAL_DYNAMO it therefore gives
  // the usage text, and as the endpoint it lets LOCAL_DYNAMO=1 decide. An empty LOCAL_DYNAMO is
  // set but not accepted.
  const Case cases[] = {
      {std::nullopt, std::nullopt, 1, two_lines, ""},
      {"\xff", std::nullopt, 1, two_lines, ""},
      {"0", std::nullopt, 1, quoted, ""},
      {"false", std::nullopt, 1, quoted, ""},
      {"", std::nullopt, 1, quoted, ""},
      {" true", std::nullopt, 1, quoted, ""},
      {"TRUE", std::nullopt, 0, "", "http://localhost:8000"},
      {"Yes", std::nullopt, 0, "", "http://localhost:8000"},
      {"ON", std::nullopt, 0, "", "http://localhost:8000"},
      {"1", std::nullopt, 0, "", "http://localhost:8000"},
      {"nope", "http://db.internal:9000", 0, "", "http://db.internal:9000"},
      {std::nullopt, "http://db.internal:9000", 0, "", "http://db.internal:9000"},
      {"1", "\xff", 0, "", "http://localhost:8000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("LOCAL_DYNAMO=" + c.local.value_or("<unset>") +
                 " DYNAMODB_LOCAL_ENDPOINT=" + c.endpoint.value_or("<unset>"));
    auto env = aws::testing::clean_aws_env();
    // The variables go into the real environment because this test passes process_env, which reads
    // them with getenv.
    env.set("LOCAL_DYNAMO", c.local);
    env.set("DYNAMODB_LOCAL_ENDPOINT", c.endpoint);
    auto transport = std::make_shared<CountingTransport>();
    aws::client::ClientOptions options;
    options.transport = transport;
    auto o = run_with(process_env, options);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.out, c.url.empty() ? "" : kSuccess);
    // A successful run makes six requests: delete, create, one describe and three puts. The URL is
    // compared whole, so nothing may be appended to the endpoint.
    EXPECT_EQ(transport->urls, c.url.empty() ? std::vector<std::string>{}
                                             : std::vector<std::string>(6, c.url));
  }
}

// Keys and regions are planted in the shared files and in the environment, with values that differ
// by source, and none of them may show up in a request.
TEST(GrellonCredentials, SignsWithThePlaceholderKeysWhateverTheUserHas) {
  aws::testing::ScratchDir home;
  home.write(".aws/credentials",
             "[default]\naws_access_key_id = AKIAFILEDEFAULT\naws_secret_access_key = filesecret\n"
             "[work]\naws_access_key_id = AKIAFILEWORK\naws_secret_access_key = worksecret\n");
  home.write(".aws/config", "[default]\nregion = eu-west-1\n[profile work]\nregion = eu-central-1\n");
  auto env = aws::testing::clean_aws_env();
  // Points the home directory at the scratch files, so a lookup of shared settings there would
  // find the planted ones.
  env.set("HOME", home.path().string());
  env.set("AWS_ACCESS_KEY_ID", "AKIAENVIRONMENT");
  env.set("AWS_SECRET_ACCESS_KEY", "envsecret");
  env.set("AWS_SESSION_TOKEN", "envtoken");
  env.set("AWS_PROFILE", "work");
  env.set("AWS_REGION", "eu-north-1");

  std::atomic<int> describes{4}, puts{0};
  StubServer stub([&](const RecordedRequest& r) { return scripted(r, describes, puts, 0); });
  env.set("DYNAMODB_LOCAL_ENDPOINT", stub.url());
  auto o = run_with(process_env);
  ASSERT_EQ(o.status, 0) << o.err;

  auto reqs = stub.requests();
  ASSERT_EQ(reqs.size(), 6u);
  for (const auto& r : reqs) {
    auto auth = r.header("authorization");
    // The credential scope carries the key id and the region. us-east-1 is none of the planted
    // regions, so it cannot have come from the user's settings.
    EXPECT_NE(auth.find("Credential=zorbi/"), std::string::npos) << auth;
    EXPECT_NE(auth.find("/us-east-1/dynamodb/aws4_request"), std::string::npos) << auth;
    for (const auto& [name, value] : r.headers) {
      // Each planted key id starts with "AKIA", so one search covers them all. The secret keys are
      // not searched for, since request signing does not send them.
      EXPECT_EQ(value.find("AKIA"), std::string::npos) << name;
      EXPECT_EQ(value.find("envtoken"), std::string::npos) << name;
    }
  }
}

TEST(GrellonItems, NegativeTimestampsKeepTheirSign) {
  auto item = create_item("x", -5, "N", "n@example.com", {});
  EXPECT_EQ(item["timestamp"], (nlohmann::json{{"N", "-5"}}));
  // No roles must give an empty list, not null.
  EXPECT_EQ(item["roles"], (nlohmann::json{{"L", nlohmann::json::array()}}));
}

// RESTORING is not in the name table and must come back unchanged.
TEST(GrellonStatus, MixedCaseNamesAndUnknownWireText) {
  const std::pair<const char*, const char*> cases[] = {
      {"CREATING", "Creating"},
      {"UPDATING", "Updating"},
      {"DELETING", "Deleting"},
      {"ARCHIVING", "Archiving"},
      {"ARCHIVED", "Archived"},
      {"INACCESSIBLE_ENCRYPTION_CREDENTIALS", "InaccessibleEncryptionCredentials"},
      {"REPLICATION_NOT_AUTHORIZED", "ReplicationNotAuthorized"},
      {"RESTORING", "RESTORING"},
  };
  for (const auto& [wire, name] : cases) EXPECT_EQ(status_name(wire), name);
}

TEST(GrellonUtf8, RejectsMalformedSequences) {
  EXPECT_TRUE(valid_utf8("true"));
  EXPECT_TRUE(valid_utf8("\xE2\x9C\x85"));
  EXPECT_TRUE(valid_utf8("\xF0\x9F\x98\x80"));
  // In order: a byte that cannot lead, an overlong "/", a cut-off sequence, a surrogate, a code
  // point above 0x10FFFF, and a continuation byte without a lead.
  for (const char* bad : {"\xff", "\xC0\xAF", "\xE2\x9C", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\x80"}) {
    EXPECT_FALSE(valid_utf8(bad)) << bad;
  }
}

}  // namespace
}  // namespace quorvane::grellon
