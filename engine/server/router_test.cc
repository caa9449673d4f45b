/*
 * Tests the router by passing built requests straight to Router::handle, with no socket, against
 * an in-memory database. The fixture's make and op build requests, send runs them, and the expect
 * helpers check the headers that a family of responses shares. Many tests send a request with one
 * or more faults and compare the exact answer, which pins the order of the router's checks. Others
 * call the header lookup, the dispatcher, the UTF-8 check and the request id generator directly.
 */
#include "engine/server/router.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/crypto/digest.h"
#include "common/json/record.h"
#include "engine/server/dispatch.h"
#include "engine/server/events.h"

namespace tessaloy::server {
namespace {

// Has the form of a signed request, but the signature is just "abc": the tests using it expect to
// get past authentication, which looks at form and not at the signature's value.
constexpr const char* kAuth = "AWS4-HMAC-SHA256 Credential=AKID/20240101/us-east-1/dynamodb/aws4_request, "
                              "SignedHeaders=host;x-amz-date, Signature=abc";
// The expected bodies are compared as whole strings, so key order and spacing matter, as does the
// newline that ends the XML.
constexpr const char* kSerializationBody = R"({"__type":"com.amazon.coral.service#SerializationException"})";
constexpr const char* kUnknownJson = R"({"__type":"com.amazon.coral.service#UnknownOperationException"})";
constexpr const char* kUnknownXml = "<UnknownOperationException/>\n";

// GoogleTest builds a new fixture object for each test, so each one starts with its own empty
// database.
class RouterTest : public ::testing::Test {
 protected:
  Router router_{build_router(Database::memory().value())};

  // Headers are applied with set after the default Host, so a test can replace that Host by
  // listing its own, and a name listed twice keeps its last value. No Content-Length is set; the
  // router looks at the body itself.
  static Request make(http::verb method, std::string target, std::vector<std::pair<std::string, std::string>> headers,
                      std::string body = {}) {
    Request r{method, target, 11};
    r.set(http::field::host, "127.0.0.1:8000");
    for (const auto& [n, v] : headers) r.set(n, v);
    r.body() = std::move(body);
    return r;
  }
  // A signed-looking operation request.
  static Request op(std::string target, std::string body, std::string content_type = "application/x-amz-json-1.0") {
    // Satisfies the content type, target and authentication checks, so a test that uses a valid
    // target and a JSON body reaches the dispatcher.
    return make(http::verb::post, "/",
                {{"content-type", content_type}, {"x-amz-target", std::move(target)}, {"authorization", kAuth},
                 {"x-amz-date", "20240101T000000Z"}},
                std::move(body));
  }
  Response send(const Request& r) { return router_.handle(r); }

  // Plain-text refusals carry these headers but no request id or checksum, which is why this check
  // stands apart from the one below.
  static void expect_common_headers(const Response& res) {
    EXPECT_EQ(res[http::field::server], "Tessaloy/0.10.0");
    EXPECT_EQ(res["x-tessaloy-version"], "0.10.0");
  }
  // The checksum is the CRC-32 of the body written in decimal, and the length must match the body
  // too. Both are recomputed here from the body received, so a body changed after its headers were
  // set would fail.
  static void expect_dynamo_headers(const Response& res) {
    expect_common_headers(res);
    std::string id(res["x-amzn-requestid"]);
    EXPECT_EQ(id.size(), 52u);
    // Spelled out as digits and A to F because std::isxdigit would let lower-case letters through.
    // The cast keeps a negative char out of std::isdigit, where it would be undefined.
    for (char c : id) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F')) << id;
    EXPECT_EQ(res["x-amz-crc32"], std::to_string(common::crypto::crc32(res.body())));
    EXPECT_EQ(res[http::field::content_length], std::to_string(res.body().size()));
  }
};

// The header lookup over the list gives what Beast's own lookup gives: names in any case,
// the first of repeated ones, the end for a name that is absent or only a prefix.
TEST(FindHeader, MatchesBeastsFind) {
  Headers h;
  for (auto [name, value] : {std::pair{"X-Amz-Target", "DynamoDB_20120810.GetItem"},
                             {"content-type", "application/x-amz-json-1.0"},
                             {"X-Amz-Date", "first"},
                             {"Authorization", "a"},
                             {"x-amz-date", "second"},
                             {"Host", "127.0.0.1"}})
    h.insert(name, value);
  // Besides other spellings, the names include "date" and "x-amz", which are parts of a stored
  // name, "x-amz-date2", which is one character longer, and the empty name.
  for (std::string_view name : {"x-amz-date", "X-AMZ-DATE", "content-type", "Content-Type", "authorization", "host",
                                "x-amz-target", "date", "x-amz", "x-amz-date2", ""}) {
    auto ours = find_header(h, name);
    auto beasts = h.find(name);
    // Stops the test on a mismatch, so that the next line does not dereference an end iterator.
    ASSERT_EQ(ours == h.end(), beasts == h.end()) << name;
    // Compares addresses: both lookups must find the same stored field, not merely one with equal
    // text. That tells the two x-amz-date entries apart.
    if (ours != h.end()) EXPECT_EQ(&*ours, &*beasts) << name;
  }
  EXPECT_EQ(find_header(h, "x-amz-date")->value(), "first");
}

// Every position of a long value is checked alike, whether it falls in a word read at once
// or in the bytes after the last whole word.
TEST(VisibleAscii, EveryByteOfALongValue) {
  // Contains spaces and ends in '~', the lowest and highest printable ASCII characters, so both
  // ends of the accepted range are covered.
  const std::string visible = "AWS4-HMAC-SHA256 Credential=AKID/20240101/us-east-1/dynamodb/aws4_request ~";
  EXPECT_TRUE(is_visible_ascii(visible));
  EXPECT_TRUE(is_visible_ascii(""));
  for (std::size_t at = 0; at < visible.size(); ++at) {
    // The bad bytes sit at the edges: 0x1f is just below the space, 0x7f just above '~', and 0x80
    // and 0xff have the high bit set, which makes them negative where char is signed.
    for (char bad : {'\0', '\x1f', '\x7f', '\x80', '\xff', '\n'}) {
      std::string s = visible;
      s[at] = bad;
      EXPECT_FALSE(is_visible_ascii(s)) << at << " " << int(static_cast<unsigned char>(bad));
    }
    // Tab is the one control character that is accepted, so a plain "below space" test would be
    // too strict.
    std::string tab = visible;
    tab[at] = '\t';
    EXPECT_TRUE(is_visible_ascii(tab)) << at;
  }
}

TEST_F(RouterTest, ContentTypeDecidesTheResponseTypeOrRefusesWithXml) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    unsigned status;
    std::string content_type;  // "" = no content-type header
    std::string response;
  };
  // No case sends a target. An answer of kUnknownJson therefore means that the content type and
  // body checks let the request through to the target check.
  const std::vector<Case> cases = {
      {{{"content-type", "text/plain"}}, "{}", 404, "", kUnknownXml},
      {{}, "{}", 404, "", kUnknownXml},
      {{{"content-type", "text/plain"}}, "", 404, "", kUnknownXml},
      // No content type and no body: goes on, as application/json, to the target check.
      {{}, "", 400, "application/json", kUnknownJson},
      {{{"content-type", " Application/X-Amz-JSON-1.0 ; charset=utf-8"}}, "{}", 400, "application/x-amz-json-1.0",
       kUnknownJson},
      {{{"content-type", "APPLICATION/JSON"}}, "{}", 400, "application/json", kUnknownJson},
      // Not visible ASCII: as if absent.
      {{{"content-type", "application/json\x01"}}, "", 400, "application/json", kUnknownJson},
      // The body syntax comes before the target.
      {{{"content-type", "application/json"}}, "{", 400, "application/json", kSerializationBody},
      {{{"content-type", "application/json"}}, "{}x", 400, "application/json", kSerializationBody},
  };
  for (const auto& c : cases) {
    auto res = send(make(http::verb::post, "/", c.headers, c.body));
    EXPECT_EQ(res.result_int(), c.status) << c.body;
    EXPECT_EQ(res.body(), c.response) << c.body;
    // Looks the field up with find, since operator[] gives an empty string for an absent field and
    // could not tell it from an empty one.
    if (c.content_type.empty()) EXPECT_EQ(res.find(http::field::content_type), res.end());
    else EXPECT_EQ(res[http::field::content_type], c.content_type);
    // The XML refusals carry the request id and checksum as well.
    expect_dynamo_headers(res);
  }
  // Pins the lengths of the constants themselves, so that an accidental edit to one of them shows
  // up here.
  EXPECT_EQ(std::string(kUnknownXml).size(), 29u);
  EXPECT_EQ(std::string(kSerializationBody).size(), 60u);
  EXPECT_EQ(std::string(kUnknownJson).size(), 63u);
}

TEST_F(RouterTest, TargetPrefixAndOperationName) {
  struct Case {
    std::string target;
    std::string body;
  };
  // In order: a prefix with no name after it, a prefix in the wrong case, a name in the wrong
  // case, a name one letter too long, and a name without a prefix. Prefix and name must both match
  // exactly.
  const std::vector<Case> cases = {
      {"DynamoDB_20120810.", kUnknownJson},
      {"dynamodb_20120810.ListTables", kUnknownJson},
      {"DynamoDB_20120810.listTables", kUnknownJson},
      {"DynamoDB_20120810.ListTabless", kUnknownJson},
      {"ListTables", kUnknownJson},
  };
  for (const auto& c : cases) {
    auto res = send(op(c.target, "{}"));
    EXPECT_EQ(res.result_int(), 400u) << c.target;
    EXPECT_EQ(res.body(), c.body) << c.target;
  }
  auto no_target = make(http::verb::post, "/", {{"content-type", "application/json"}}, "{}");
  EXPECT_EQ(send(no_target).body(), kUnknownJson);
  // Both prefixes admit every operation: these reach authentication and the dispatcher.
  for (std::string target : {"DynamoDB_20120810.DescribeStream", "DynamoDBStreams_20120810.PutItem",
                             "DynamoDBStreams_20120810.ListTables"}) {
    // An Item that is a number fails a field check in the dispatcher. Getting that error instead
    // of the unknown-operation one shows that the target was accepted.
    auto res = send(op(target, R"({"Item":5})"));
    EXPECT_EQ(res.result_int(), 400u) << target;
    EXPECT_EQ(res.body(), R"({"Message":"Unexpected field type","__type":"com.amazon.coral.service#SerializationException"})")
        << target;
  }
}

TEST_F(RouterTest, AuthenticationComesAfterTheTargetAndBeforeTheEmptyBody) {
  // This request has two faults, no authentication and no body. The missing token must be the one
  // reported.
  auto unsigned_req = make(http::verb::post, "/",
                           {{"content-type", "application/x-amz-json-1.0"}, {"x-amz-target", "DynamoDB_20120810.ListTables"}});
  auto res = send(unsigned_req);
  EXPECT_EQ(res.result_int(), 400u);
  EXPECT_EQ(res.body(),
            R"({"__type":"com.amazon.coral.service#MissingAuthenticationTokenException","message":"Request is missing Authentication Token"})");
  // With authentication present, the same empty body becomes the reported fault.
  auto signed_empty = op("DynamoDB_20120810.ListTables", "");
  res = send(signed_empty);
  EXPECT_EQ(res.result_int(), 400u);
  EXPECT_EQ(res.body(), kSerializationBody);
  EXPECT_EQ(res[http::field::content_type], "application/x-amz-json-1.0");
}

TEST_F(RouterTest, DispatchRunsFieldChecksBeforeDecoding) {
  struct Case {
    std::string target;
    std::string body;
    std::string response;
  };
  // Wraps a message in the error body these checks produce. The key is "Message" with a capital M,
  // while the authentication error above uses "message".
  auto ser = [](std::string m) {
    return R"({"Message":")" + m + R"(","__type":"com.amazon.coral.service#SerializationException"})";
  };
  // An array in place of the Item map gets its own message, unlike the number used in the target
  // test. The last case has two bad fields, Key and TableName, and the answer is the one for Key:
  // a numeric TableName on its own gives "NUMBER_VALUE cannot be converted to String".
  const std::vector<Case> cases = {
      {"PutItem", R"({"TableName":"t","Item":[]})",
       ser("Unrecognized collection type java.util.Map<java.lang.String, com.amazonaws.dynamodb.v20120810.AttributeValue>")},
      {"GetItem", R"({"TableName":"t","Key":{"k":{"S":"a"}},"ConsistentRead":"true"})",
       ser("Unexpected token received from parser")},
      {"GetItem", R"({"Key":"x","TableName":5})", ser("Unexpected field type")},
  };
  for (const auto& c : cases) {
    auto res = send(op("DynamoDB_20120810." + c.target, c.body));
    EXPECT_EQ(res.result_int(), 400u);
    EXPECT_EQ(res.body(), c.response);
    expect_dynamo_headers(res);
  }
}

TEST_F(RouterTest, EveryOperationReachesTheEngineFacade) {
  for (std::string name : {"GetItem", "PutItem", "UpdateItem", "DeleteItem", "BatchGetItem", "BatchWriteItem",
                           "Query", "Scan", "TransactWriteItems", "TransactGetItems", "ExecuteStatement",
                           "BatchExecuteStatement", "ExecuteTransaction", "CreateTable", "UpdateTable",
                           "DeleteTable", "DescribeTable", "ListTables", "UpdateTimeToLive", "DescribeTimeToLive",
                           "TagResource", "UntagResource", "ListTagsOfResource", "ListStreams", "DescribeStream",
                           "GetShardIterator", "GetRecords"}) {
    // The streams prefix is used for table operations too, as both prefixes admit the same names.
    // The body "{}" lacks whatever fields an operation requires, so an error is an acceptable
    // answer here.
    auto res = send(op("DynamoDBStreams_20120810." + name, "{}"));
    EXPECT_EQ(res.body().find("UnknownOperation"), std::string::npos) << name << ": " << res.body();
    // The engine's answer: a result, or its error with the error's status.
    if (res.result_int() != 200) {
      // ASSERT ends the test if the body is not JSON, since the lines below read the parsed value.
      auto v = common::json::parse(res.body());
      ASSERT_TRUE(v) << res.body();
      EXPECT_TRUE(v->contains("__type")) << res.body();
      // An internal error must come with status 500, and any other error with 400.
      bool internal = (*v)["__type"] == "com.amazonaws.dynamodb.v20120810#InternalServerError";
      EXPECT_EQ(res.result_int(), internal ? 500u : 400u) << res.body();
    }
    expect_dynamo_headers(res);
  }
}

TEST(Dispatch, NamesOutsideTheTableEndAfterTheChecks) {
  auto db = Database::memory().value();
  // Calls dispatch directly, because the router stops an unknown name before it gets this far. The
  // parsed tree is left out, so dispatch works from the text alone.
  auto r = dispatch(db, "CreateBackup", "{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), errors::ErrorKind::Serialization);
  EXPECT_EQ(r.error().message(), "UnknownOperationException");
  // The common checks still run first.
  r = dispatch(db, "CreateBackup", R"({"TableName":5})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "NUMBER_VALUE cannot be converted to String");
  // A body that is not JSON (never passed by the endpoint) is the reader's text.
  r = dispatch(db, "ListTables", "{");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), errors::ErrorKind::Serialization);
  EXPECT_EQ(r.error().message(), "EOF while parsing an object at line 1 column 1");
}

TEST_F(RouterTest, KnownOperationsAreExactlyTheTwentySeven) {
  const std::vector<std::string> names = {
      "GetItem", "PutItem", "UpdateItem", "DeleteItem", "BatchGetItem", "BatchWriteItem", "Query", "Scan",
      "TransactWriteItems", "TransactGetItems", "ExecuteStatement", "BatchExecuteStatement", "ExecuteTransaction",
      "CreateTable", "UpdateTable", "DeleteTable", "DescribeTable", "ListTables", "UpdateTimeToLive",
      "DescribeTimeToLive", "TagResource", "UntagResource", "ListTagsOfResource", "ListStreams", "DescribeStream",
      "GetShardIterator", "GetRecords"};
  // A set drops duplicates, so a size of 27 shows that the list names no operation twice.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 27u);
  for (const auto& n : names) EXPECT_TRUE(is_known_operation(n)) << n;
  // Near misses: no name, wrong case, a plural, a trailing blank, and two names outside the list.
  for (std::string n : {"", "getItem", "GetItems", "GetItem ", "CreateBackup", "DescribeLimits"})
    EXPECT_FALSE(is_known_operation(n)) << n;
}

TEST_F(RouterTest, PreflightHealthAndOtherMethods) {
  // The requested method and header list must come back exactly as sent, including the mixed case
  // of the header names.
  auto pre = send(make(http::verb::options, "/",
                       {{"origin", "http://localhost:5173"}, {"access-control-request-method", "POST"},
                        {"access-control-request-headers", "content-type,X-Amz-Target"}}));
  EXPECT_EQ(pre.result_int(), 200u);
  EXPECT_EQ(pre.body(), "");
  EXPECT_EQ(pre["access-control-allow-origin"], "*");
  EXPECT_EQ(pre["access-control-max-age"], "172800");
  EXPECT_EQ(pre["access-control-allow-methods"], "POST");
  EXPECT_EQ(pre["access-control-allow-headers"], "content-type,X-Amz-Target");
  // The CRC-32 of an empty body is 0, and the header is still sent.
  EXPECT_EQ(pre["x-amz-crc32"], "0");
  EXPECT_EQ(pre[http::field::content_length], "0");
  EXPECT_EQ(pre.find("access-control-allow-credentials"), pre.end());
  EXPECT_EQ(pre.find(http::field::content_type), pre.end());
  expect_dynamo_headers(pre);

  // A preflight that asks for nothing gets no allow-methods or allow-headers line, rather than an
  // empty one.
  auto bare = send(make(http::verb::options, "/", {{"origin", "http://127.0.0.1"}}));
  EXPECT_EQ(bare.find("access-control-allow-methods"), bare.end());
  EXPECT_EQ(bare.find("access-control-allow-headers"), bare.end());

  // Without an Origin, OPTIONS is not a preflight and is answered like any other unsupported
  // method.
  auto no_origin = send(make(http::verb::options, "/", {}));
  EXPECT_EQ(no_origin.result_int(), 404u);
  EXPECT_EQ(no_origin.body(), kUnknownXml);
  EXPECT_EQ(no_origin.find("access-control-allow-origin"), no_origin.end());

  // Another path goes to the fallback before the method or the Origin is considered, so it gets no
  // CORS header.
  auto other_path = send(make(http::verb::options, "/x", {{"origin", "http://localhost"}}));
  EXPECT_EQ(other_path.result_int(), 404u);
  EXPECT_EQ(other_path.body(), kUnknownXml);
  EXPECT_EQ(other_path.find("access-control-allow-origin"), other_path.end());
  expect_dynamo_headers(other_path);

  auto health = send(make(http::verb::get, "/", {}));
  EXPECT_EQ(health.result_int(), 200u);
  EXPECT_EQ(health.body(), "healthy: dynamodb.us-east-1.amazonaws.com ");
  EXPECT_EQ(health.find(http::field::content_type), health.end());
  EXPECT_EQ(health.find("access-control-allow-origin"), health.end());
  expect_dynamo_headers(health);

  // The query string is ignored when the path is compared, so "/?x=1" still reaches the health
  // answer.
  auto health_cors = send(make(http::verb::get, "/?x=1", {{"origin", "http://[::1]:3000"}}));
  EXPECT_EQ(health_cors.result_int(), 200u);
  EXPECT_EQ(health_cors["access-control-allow-origin"], "*");

  // HEAD is not treated as GET: it gets the 404 with the XML body like the other verbs here. The
  // CORS header is present because the path is "/".
  for (auto verb : {http::verb::put, http::verb::delete_, http::verb::patch, http::verb::head}) {
    auto res = send(make(verb, "/", {{"origin", "http://localhost"}}));
    EXPECT_EQ(res.result_int(), 404u);
    EXPECT_EQ(res.body(), kUnknownXml);
    EXPECT_EQ(res["access-control-allow-origin"], "*");
  }
  // Operation answers carry the CORS header too.
  auto req = op("DynamoDB_20120810.ListTables", "{}");
  req.set("origin", "http://localhost:8080");
  EXPECT_EQ(send(req)["access-control-allow-origin"], "*");

  auto fallback = send(op("DynamoDB_20120810.ListTables", "{}"));
  // A POST that would be acceptable on "/" gets the XML 404 on another path, whatever its content
  // type.
  fallback = send(make(http::verb::post, "/tables", {{"content-type", "application/json"}}, "{}"));
  EXPECT_EQ(fallback.result_int(), 404u);
  EXPECT_EQ(fallback.body(), kUnknownXml);
}

TEST_F(RouterTest, RefusesForeignHostsAndOrigins) {
  struct Case {
    const char* header;
    const char* value;
    bool allowed;
  };
  // The whole host must match, so names that merely begin with a loopback name are refused, as in
  // "localhost.evil.example" and "127.0.0.1.nip.io". A present but empty value is refused for both
  // headers, and an origin followed by a path fails because "3000/path" is not a port.
  const std::vector<Case> cases = {
      {"host", "127.0.0.1", true},          {"host", "127.0.0.1:48000", true},
      {"host", "localhost:1", true},        {"host", "LocalHost", true},
      {"host", "[::1]:48000", true},        {"host", "[::1]", true},
      {"host", "evil.example", false},      {"host", "localhost.evil.example", false},
      {"host", "127.0.0.1.nip.io", false},  {"host", "localhost:80x", false},
      {"host", "192.168.1.10:48000", false}, {"host", "", false},
      {"origin", "http://localhost:3000", true}, {"origin", "https://127.0.0.1", true},
      {"origin", "http://[::1]:9", true},    {"origin", "null", false},
      {"origin", "http://evil.example", false}, {"origin", "http://localhost.evil.example", false},
      {"origin", "file://", false},          {"origin", "", false},
      {"origin", "http://localhost:3000/path", false},
  };
  for (const auto& c : cases) {
    for (auto verb : {http::verb::get, http::verb::options, http::verb::post}) {
      // A "host" case replaces the default Host set by make, while an "origin" case keeps that
      // loopback Host, so just one of the two headers is under test.
      auto req = make(verb, "/", {{"content-type", "application/json"}, {c.header, c.value}}, "{}");
      auto res = send(req);
      if (c.allowed) {
        // Only 403 is ruled out, since the allowed answers differ by verb: GET gives 200, and POST
        // gives 400 for want of a target.
        EXPECT_NE(res.result_int(), 403u) << c.header << ": " << c.value;
      } else {
        EXPECT_EQ(res.result_int(), 403u) << c.header << ": " << c.value;
        // Without this header a browser does not let the calling page read the refusal.
        EXPECT_EQ(res.find("access-control-allow-origin"), res.end());
        expect_common_headers(res);
      }
    }
  }
  // The refusal covers other paths too, and is decided from the head alone.
  auto head = make(http::verb::post, "/x", {{"origin", "http://evil.example"}});
  EXPECT_TRUE(router_.screen(head));
  EXPECT_EQ(send(head).result_int(), 403u);
  // Built by hand because make always sets a Host. An HTTP/1.0 request may lack one, and the guard
  // lets it pass.
  Request no_host{http::verb::get, "/", 10};
  EXPECT_FALSE(router_.screen(no_host));
}

TEST_F(RouterTest, BodyReadingFailures) {
  // The bad byte sits inside a JSON string with a valid content type. The plain-text answer shows
  // that UTF-8 is checked before the JSON parser or handle_request sees the body.
  auto bad = send(make(http::verb::post, "/", {{"content-type", "application/json"}}, "{\"a\":\"\xff\"}"));
  EXPECT_EQ(bad.result_int(), 400u);
  EXPECT_TRUE(bad.body().starts_with("Request body didn't contain valid UTF-8")) << bad.body();
  EXPECT_EQ(bad.find("x-amzn-requestid"), bad.end());
  expect_common_headers(bad);

  // Called directly, which tests the answer without building a body of more than 16 MiB.
  auto big = Router::body_too_large();
  EXPECT_EQ(big.result_int(), 413u);
  EXPECT_EQ(big.body(), "Failed to buffer the request body: length limit exceeded");
  EXPECT_EQ(big.find("x-amz-crc32"), big.end());
  expect_common_headers(big);

  EXPECT_TRUE(Router::body_unreadable("bad chunk").body().starts_with("Failed to buffer the request body: "));
}

TEST(Utf8, AcceptsValidAndRefusesMalformedSequences) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("plain"));
  // One character each of two, three and four bytes: U+00E9, U+20AC and U+1F600.
  EXPECT_TRUE(is_valid_utf8("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"));
  // In order: a byte that UTF-8 does not use, a lead byte with nothing after it, overlong forms of
  // '/' in two and three bytes, the surrogate U+D800, a value above U+10FFFF, a lone continuation
  // byte, and a three-byte sequence cut short.
  for (const char* bad : {"\xff", "\xc3", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                          "\x80", "\xe2\x82"})
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
}

TEST_F(RouterTest, EmitsDiagnosticEventsAroundTheDispatch) {
  std::vector<std::string> seen;
  // The receiver holds a reference to `seen`, so it has to be removed before this test returns.
  set_event_receiver([&](const Event& e) { seen.push_back(std::string(e.message) + ":" + std::string(e.operation)); });
  send(op("DynamoDB_20120810.PutItem", R"({"Item":5})"));
  send(make(http::verb::get, "/", {}));
  set_event_receiver({});
  // The failed PutItem gives four events in this order, the request pair before the dispatch and
  // the error pair after it. The health request adds none.
  EXPECT_EQ(seen, (std::vector<std::string>{"request:PutItem", "request body:PutItem", "error response:PutItem",
                                            "error response body:PutItem"}));
}

// Request ids: two version-7 UUIDs of the current millisecond, upper-case hex, the second
// cut to 20 digits; distinct across threads, and a forked child never repeats its parent's.
TEST(RequestIdTest, IdsAreVersionSevenOfNowAndDistinctAcrossThreadsAndForks) {
  // The first 12 hex digits are 48 bits, the millisecond timestamp that begins a version-7 UUID.
  auto ms_of = [](const std::string& id) { return std::stoll(id.substr(0, 12), nullptr, 16); };
  auto now_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  // Times taken before and after bound the id's timestamp, so the check does not depend on how
  // fast the call runs.
  long long before = now_ms();
  std::string id = new_request_id();
  long long after = now_ms();
  ASSERT_EQ(id.size(), 52u);
  EXPECT_GE(ms_of(id), before);
  EXPECT_LE(ms_of(id), after);
  // The second UUID starts at digit 32, after the 32 digits of the first, and must carry the same
  // millisecond.
  EXPECT_EQ(id.substr(32, 12), id.substr(0, 12)) << id;
  // In both UUIDs digit 12 is the version and digit 16 the variant, whose top bits 10 allow only
  // 8, 9, A or B. The second is cut to 20 digits, which still includes both: 32 + 16 = 48, below
  // 52.
  for (size_t half : {0u, 32u}) {
    EXPECT_EQ(id[half + 12], '7') << id;
    EXPECT_NE(std::string("89AB").find(id[half + 16]), std::string::npos) << id;
  }

  std::set<std::string> ids;
  std::mutex mu;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        // Made outside the lock, so that the threads really generate ids at the same time; the
        // mutex guards just the set.
        std::string one = new_request_id();
        std::lock_guard lock(mu);
        ids.insert(one);
      }
    });
  for (auto& t : threads) t.join();
  // 4 threads times 200 ids; a single repeat would make the set smaller.
  EXPECT_EQ(ids.size(), 800u);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Forked after the threads have joined and after ids have been made, so the child inherits a
  // generator that is already in use.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string mine = new_request_id();
    ssize_t n = write(fds[1], mine.data(), mine.size());
    // _exit ends the child without running the parent's exit handlers or flushing copied stdio
    // buffers, and keeps it from going on with the tests.
    _exit(n == static_cast<ssize_t>(mine.size()) ? 0 : 1);
  }
  // Made after the fork, so parent and child both draw their next id from the state they shared at
  // that moment.
  std::string parents = new_request_id();
  std::string childs(52, '\0');
  size_t got = 0;
  // A pipe read may return fewer bytes than asked for, so reading goes on until all 52 digits are
  // there, or until an error or the end of the data.
  while (got < childs.size()) {
    ssize_t n = read(fds[0], childs.data() + got, childs.size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  int status = 0;
  // Reaps the child so that it does not stay behind as a zombie process.
  waitpid(child, &status, 0);
  close(fds[0]);
  close(fds[1]);
  ASSERT_EQ(got, 52u);
  // The 12 timestamp digits are skipped: they could differ just because the clock moved on, and
  // would then hide a repeat in the rest.
  EXPECT_NE(childs.substr(12), parents.substr(12));
}

TEST_F(RouterTest, EveryResponseGetsAFreshRequestId) {
  std::set<std::string> ids;
  // The ids are read from whole responses, which shows that the health answer, whose text is
  // constant, is not sent with a stored id.
  for (int i = 0; i < 50; ++i) ids.insert(std::string(send(make(http::verb::get, "/", {}))["x-amzn-requestid"]));
  EXPECT_EQ(ids.size(), 50u);
}

}  // namespace
}  // namespace tessaloy::server

namespace tessaloy::server {
namespace {

// The exact answer of ListTables on an empty database; runs once ListTables is wired.
TEST_F(RouterTest, ListTablesOnAnEmptyDatabase) {
  auto res = send(op("DynamoDB_20120810.ListTables", "{}"));
  EXPECT_EQ(res.result_int(), 200u);
  EXPECT_EQ(res.body(), R"({"TableNames":[]})");
  // The length and checksum are written out as literals, so this test does not depend on the CRC
  // function that expect_dynamo_headers uses. The body {"TableNames":[]} is 17 bytes long.
  EXPECT_EQ(res[http::field::content_length], "17");
  EXPECT_EQ(res["x-amz-crc32"], "1315925753");
  expect_dynamo_headers(res);
}

}  // namespace
}  // namespace tessaloy::server
