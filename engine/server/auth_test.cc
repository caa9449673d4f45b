/*
 * Runs validate_auth over a table of header lists and URIs, and compares each refusal byte for
 * byte with the expected JSON. The constants and incomplete() hold the three kinds of refusal
 * body: no authentication, both forms at once, and one form with parts absent. One loop builds the
 * Headers, makes the call and inspects the Response; a second test passes another content type, to
 * show that the refusal takes it from the argument.
 */
#include "engine/server/auth.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tessaloy::server {
namespace {

constexpr const char* kMissing =
    R"({"__type":"com.amazon.coral.service#MissingAuthenticationTokenException","message":"Request is missing Authentication Token"})";
constexpr const char* kBoth =
    R"({"__type":"com.amazon.coral.service#InvalidSignatureException","message":"Found both 'X-Amz-Algorithm' as a query-string param and 'Authorization' as HTTP header."})";
// Holds the parts the header form is checked for. The values are placeholders, since only their
// presence matters.
constexpr const char* kGood = "AWS4-HMAC-SHA256 Credential=AKID/20240101/us-east-1/dynamodb/aws4_request, "
                              "SignedHeaders=host;x-amz-date, Signature=abc";

// Joins `message` in without JSON escaping, so it must hold no double quote, backslash or control
// character. The single quotes in the texts need no escape.
std::string incomplete(const std::string& message) {
  return R"({"__type":"com.amazon.coral.service#IncompleteSignatureException","message":")" + message + "\"}";
}

struct Case {
  std::vector<std::pair<std::string, std::string>> headers;
  std::string uri;
  std::string body;  // empty: accepted
};

TEST(ValidateAuth, AcceptsOrRefusesByTheFormOfTheAuthentication) {
  // X-Amz-Signature is empty and X-Amz-SignedHeaders has no '=' at all, yet this URI is accepted:
  // for these two the name is enough.
  const std::string kAllQuery =
      "/?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=a&X-Amz-Signature=&X-Amz-SignedHeaders&X-Amz-Date=1";
  // X-Amz-Algorithm is listed although the URIs expecting this text do carry it: without a value
  // it selects the query-string form but still counts as absent.
  const std::string kFiveQueryItems =
      "AWS query-string parameters must include 'X-Amz-Algorithm'. "
      "AWS query-string parameters must include 'X-Amz-Credential'. "
      "AWS query-string parameters must include 'X-Amz-Signature'. "
      "AWS query-string parameters must include 'X-Amz-SignedHeaders'. "
      "AWS query-string parameters must include 'X-Amz-Date'. Re-examine the query-string parameters.";
  // The rows pin several rules. Parameter names in the header match as `Credential` or
  // `credential`, but not as `CREDENTIAL`. An empty X-Amz-Date satisfies the date rule. A header
  // value with a control byte (\x01 or \x7f) counts as no header, so the \x7f row with the full
  // query string is accepted and not refused for using both forms. Query names are compared
  // undecoded and by case, so `X-Amz-%44ate` is not X-Amz-Date.
  const std::vector<Case> cases = {
      {{}, "/", kMissing},
      {{{"Authorization", "Bearer x"}, {"X-Amz-Date", "1"}}, "/", kMissing},
      {{{"Authorization", "aws4-HMAC Credential=a"}, {"X-Amz-Date", "1"}}, "/", kMissing},
      {{{"Authorization", ""}, {"X-Amz-Date", "1"}}, "/", kMissing},
      {{{"Authorization", std::string(kGood) + "\x01"}, {"X-Amz-Date", "1"}}, "/", kMissing},
      {{{"Authorization", kGood}, {"X-Amz-Date", "1"}}, "/", ""},
      {{{"authorization", kGood}, {"date", "whatever"}}, "/", ""},
      {{{"Authorization", "AWS4-x credential=a signature=b signedheaders=c"}, {"X-Amz-Date", ""}}, "/", ""},
      {{{"Authorization", kGood}}, "/",
       incomplete("Authorization header requires existence of either a 'X-Amz-Date' or a 'Date' header. "
                  "Authorization=" + std::string(kGood))},
      {{{"Authorization", "AWS4-"}}, "/",
       incomplete("Authorization header requires 'Credential' parameter. "
                  "Authorization header requires 'Signature' parameter. "
                  "Authorization header requires 'SignedHeaders' parameter. "
                  "Authorization header requires existence of either a 'X-Amz-Date' or a 'Date' header. "
                  "Authorization=AWS4-")},
      {{{"Authorization", "AWS4-HMAC CREDENTIAL=a, Signature=b, SignedHeaders=c"}, {"X-Amz-Date", "1"}}, "/",
       incomplete("Authorization header requires 'Credential' parameter. "
                  "Authorization=AWS4-HMAC CREDENTIAL=a, Signature=b, SignedHeaders=c")},
      {{{"Authorization", kGood}, {"X-Amz-Date", "1"}}, "/?X-Amz-Algorithm", kBoth},
      {{{"Authorization", std::string(kGood) + "\x7f"}}, kAllQuery, ""},
      {{}, kAllQuery, ""},
      {{}, "/?X-Amz-Algorithm", incomplete(kFiveQueryItems)},
      {{}, "/?X-Amz-Algorithm=", incomplete(kFiveQueryItems)},
      {{}, "/?X-Amz-Algorithm=A&X-Amz-Credential=a&X-Amz-Signature=s&X-Amz-SignedHeaders=h&X-Amz-%44ate=1",
       incomplete("AWS query-string parameters must include 'X-Amz-Date'. Re-examine the query-string parameters.")},
      {{}, "/?X-Amz-Algorithm=A&x-amz-credential=a&X-Amz-Signature=s&X-Amz-SignedHeaders=h&X-Amz-Date=1",
       incomplete("AWS query-string parameters must include 'X-Amz-Credential'. "
                  "Re-examine the query-string parameters.")},
      // Without an X-Amz-Algorithm parameter the header form decides.
      {{}, "/?X-Amz-Credential=a", kMissing},
  };
  for (const auto& c : cases) {
    Headers h;
    for (const auto& [name, value] : c.headers) h.insert(name, value);
    auto r = validate_auth(h, c.uri, kAmzJson10);
    // An accepted request has no error() to inspect, so the refusal checks below are skipped.
    if (c.body.empty()) {
      EXPECT_TRUE(r) << c.uri << " " << (r ? "" : r.error().body());
      continue;
    }
    // ASSERT, not EXPECT: r.error() may be read only on a refusal, so a wrong acceptance ends the
    // test here.
    ASSERT_FALSE(r) << c.uri;
    const Response& res = r.error();
    EXPECT_EQ(res.result_int(), 400u);
    EXPECT_EQ(res[http::field::content_type], kAmzJson10);
    EXPECT_EQ(res.body(), c.body) << c.uri;
    EXPECT_EQ(res[http::field::content_length], std::to_string(c.body.size()));
    // Only the length of the request id is compared, not its characters.
    EXPECT_EQ(res["x-amzn-requestid"].size(), 52u);
  }
}

TEST(ValidateAuth, RefusalCarriesTheGivenContentType) {
  Headers h;
  auto r = validate_auth(h, "/", kApplicationJson);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error()[http::field::content_type], kApplicationJson);
}

}  // namespace
}  // namespace tessaloy::server
