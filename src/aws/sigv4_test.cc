/*
 * Signs a table of requests and compares the resulting headers with those botocore produces for
 * the same input, then checks host handling and header replacement on their own. The comparison
 * collects all cases first and runs the Python reference once, so results are matched by position.
 * It needs /usr/bin/python3 with botocore installed; the other two tests need no outside program.
 */
#include "src/aws/sigv4.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "src/aws/test_support.h"

namespace quorvane::aws::sigv4 {
namespace {

using credentials::Credentials;

// One request with the credentials, region and time to sign it with. The same values go to sign
// and to the reference, so they must fully determine the signature.
struct Case {
  std::string name;
  std::string url;
  std::string target;
  std::string body;
  Credentials creds;
  std::string region;
  std::string time;  // YYYYMMDDTHHMMSSZ
};

// timegm reads the fields as UTC; mktime would apply the machine's time zone and shift the signed
// date. The struct starts zeroed because strptime sets only the fields it parses.
std::chrono::system_clock::time_point parse_time(const std::string& t) {
  std::tm tm{};
  strptime(t.c_str(), "%Y%m%dT%H%M%SZ", &tm);
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

// Compares names with exact case and returns the first match. The marker for a missing header lets
// a test assert absence and shows up plainly in a failure.
std::string header(const Headers& h, const std::string& name) {
  for (const auto& [k, v] : h) {
    if (k == name) return v;
  }
  return "<absent>";
}

// Our signature must equal botocore's SigV4Auth for the same request at the same time.
TEST(Sigv4, MatchesBotocore) {
  // The cases aim at the steps where canonical forms tend to differ: a URL with no path, a host in
  // upper case with the default port, an escaped path with unsorted query parameters, a body
  // outside ASCII and an empty body. Some carry a session token, which adds one more signed
  // header.
  const std::vector<Case> cases = {
      {"no token", "https://dynamodb.us-west-2.amazonaws.com/", "DynamoDB_20120810.ListTables",
       "{}", {"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", std::nullopt, std::nullopt},
       "us-west-2", "20240101T000000Z"},
      {"session token", "https://dynamodb.eu-central-1.amazonaws.com/", "DynamoDB_20120810.Query",
       R"({"TableName":"t","KeyConditionExpression":"#k = :v"})",
       {"ASIAEXAMPLE", "secret/with+chars", "FQoGZXIvYXdzEJr//////////wEaDEXAMPLE==", std::nullopt},
       "eu-central-1", "20251231T235959Z"},
      {"endpoint with a port", "http://localhost:8000", "DynamoDB_20120810.Scan",
       R"({"TableName":"t"})", {"zorbi", "zorbi", std::nullopt, std::nullopt}, "us-east-1",
       "20240229T120000Z"},
      {"loopback address and port", "http://127.0.0.1:48001/", "DynamoDB_20120810.GetItem",
       R"({"TableName":"t","Key":{"pk":{"S":"a"}}})", {"zorbi", "zorbi", std::nullopt, std::nullopt},
       "us-east-1", "20240229T120000Z"},
      {"non-ASCII body", "https://dynamodb.ap-northeast-1.amazonaws.com/",
       "DynamoDB_20120810.PutItem",
       "{\"TableName\":\"t\",\"Item\":{\"name\":{\"S\":\"Zo\xc3\xab \xe2\x80\x94 \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x8e\x89\"}}}",
       {"AKIDEXAMPLE", "secret", std::nullopt, std::nullopt}, "ap-northeast-1", "20240615T083000Z"},
      {"default port and upper-case host", "https://DynamoDB.US-EAST-1.amazonaws.com:443/",
       "DynamoDB_20120810.DescribeTable", R"({"TableName":"t"})",
       {"AKIDEXAMPLE", "secret", std::nullopt, std::nullopt}, "us-east-1", "20240101T000000Z"},
      {"path and query", "http://localhost:8000/a/b%20c?b=2&a=1", "DynamoDB_20120810.ListTables",
       "{}", {"zorbi", "zorbi", "tok", std::nullopt}, "us-east-1", "20240101T000000Z"},
      {"empty body", "http://localhost:8000/", "DynamoDB_20120810.ListTables", "",
       {"zorbi", "zorbi", std::nullopt, std::nullopt}, "us-east-1", "20240101T000000Z"},
  };

  nlohmann::json input = nlohmann::json::array();
  // Filled in the same loop as input, so index i means the same case in both and in the reference
  // output.
  std::vector<Headers> ours;
  for (const auto& c : cases) {
    // These two headers are spelled out again in the JSON for the reference. A change to one list
    // must be made in the other, or the signatures will differ.
    SignableRequest req{"POST", c.url,
                        {{"Content-Type", "application/x-amz-json-1.0"}, {"X-Amz-Target", c.target}},
                        c.body};
    ASSERT_TRUE(sign(req, c.creds, {c.region, "dynamodb", parse_time(c.time)})) << c.name;
    // Taken after signing, so it holds the added headers too, while the JSON below describes the
    // request as it was before signing.
    ours.push_back(req.headers);
    input.push_back({{"method", "POST"},
                     {"url", c.url},
                     {"headers", nlohmann::json::array(
                                     {nlohmann::json::array({"Content-Type", "application/x-amz-json-1.0"}),
                                      nlohmann::json::array({"X-Amz-Target", c.target})})},
                     {"body", c.body},
                     {"access_key", c.creds.access_key_id},
                     {"secret_key", c.creds.secret_access_key},
                     {"token", c.creds.session_token ? nlohmann::json(*c.creds.session_token)
                                                     : nlohmann::json()},
                     {"region", c.region},
                     {"service", "dynamodb"},
                     {"time", c.time}});
  }

  testing::ScratchDir dir;
  // nlohmann's dump throws on invalid UTF-8 by default, so the bodies in the table must be valid
  // UTF-8.
  auto in = dir.write("cases.json", input.dump());
  auto script = (testing::source_dir() / "src/aws/testdata/botocore_sigv4.py").string();
  auto [status, out] = testing::run_command("/usr/bin/python3 '" + script + "' < '" + in + "'");
  // Stops here when the script fails, since its output would then be an error message rather than
  // JSON.
  ASSERT_EQ(status, 0) << "botocore reference failed (is python3-botocore installed?): " << out;
  auto expected = nlohmann::json::parse(out);
  // The loop below indexes both lists by i, so equal sizes have to be certain first.
  ASSERT_EQ(expected.size(), cases.size());

  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // This one string holds the key id, the scope, the signed header names and the signature, so a
    // difference in any canonical step shows up here.
    EXPECT_EQ(header(ours[i], "Authorization"), expected[i]["authorization"].get<std::string>());
    EXPECT_EQ(header(ours[i], "X-Amz-Date"), expected[i]["x-amz-date"].get<std::string>());
    // Without a token the reference reports null, and our header must be missing altogether, not
    // present and empty.
    if (expected[i]["x-amz-security-token"].is_null()) {
      EXPECT_EQ(header(ours[i], "X-Amz-Security-Token"), "<absent>");
    } else {
      EXPECT_EQ(header(ours[i], "X-Amz-Security-Token"),
                expected[i]["x-amz-security-token"].get<std::string>());
    }
  }
}

TEST(Sigv4, HostHeaderKeepsOnlyNonDefaultPorts) {
  // Port 80 on http and 443 on https disappear, while 8000 and 8443 stay. An IPv6 host keeps its
  // brackets, which separate the address's colons from the one before the port.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://localhost:8000/", "localhost:8000"},
      {"http://localhost:80/", "localhost"},
      {"https://dynamodb.us-east-1.amazonaws.com:443", "dynamodb.us-east-1.amazonaws.com"},
      {"https://LOCALHOST:8443/x", "localhost:8443"},
      {"http://[::1]:8000/", "[::1]:8000"},
  };
  for (const auto& [url, host] : cases) {
    auto h = host_header_for(url);
    ASSERT_TRUE(h) << url;
    EXPECT_EQ(*h, host) << url;
  }
  // Neither is an http or https URL: the first gives no such scheme, the second names another one.
  EXPECT_FALSE(host_header_for("localhost:8000"));
  EXPECT_FALSE(host_header_for("ftp://example.com/"));
}

TEST(Sigv4, CallerHeadersOfTheSameNameAreReplaced) {
  // The stale authorization header is in lower case while sign writes it capitalised, so a removal
  // that minded case would leave both in the request.
  SignableRequest req{"POST", "http://localhost:8000/",
                      {{"X-Amz-Date", "stale"}, {"authorization", "stale"}}, "{}"};
  ASSERT_TRUE(sign(req, {"a", "b", std::nullopt, std::nullopt},
                   {"us-east-1", "dynamodb", parse_time("20240101T000000Z")}));
  int dates = 0, auths = 0;
  for (const auto& [k, v] : req.headers) {
    if (k == "X-Amz-Date") {
      ++dates;
      EXPECT_EQ(v, "20240101T000000Z");
    }
    // Both spellings are counted, otherwise a leftover lower-case header would go unnoticed.
    if (k == "Authorization" || k == "authorization") {
      ++auths;
      EXPECT_NE(v, "stale");
    }
  }
  // The value checks run only for headers that are found, so the counts also catch a header that
  // is missing.
  EXPECT_EQ(dates, 1);
  EXPECT_EQ(auths, 1);
}

}  // namespace
}  // namespace quorvane::aws::sigv4
