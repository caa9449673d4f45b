/*
 * Drives the libcurl transport against loopback stub servers and checks both sides of each
 * exchange: the Result the caller gets and the requests the stub recorded. Tests that use the
 * network first take a clean environment, then start a stub whose lambda makes the reply, then
 * send. The proxy test goes one layer higher, through a built client, to show that the environment
 * reaches real calls. Streamed GETs mostly go through the helper `stream`, whose callbacks write
 * what they see into a `Streamed` record for the test to inspect.
 */
#include "src/aws/http.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "src/aws/client.h"
#include "src/aws/test_support.h"

namespace quorvane::aws::http {
namespace {

using testing::RecordedRequest;
using testing::StubReply;
using testing::StubServer;

// We set no CA options, so libcurl's built-in default (the system store) applies.
TEST(CurlTransport, SystemCaStoreIsTheDefault) {
  CURL* c = curl_easy_init();
  ASSERT_NE(c, nullptr);
  char* cainfo = nullptr;
  ASSERT_EQ(curl_easy_getinfo(c, CURLINFO_CAINFO, &cainfo), CURLE_OK);
  // A libcurl built without a default bundle path reports null here, and the path built from it
  // below needs a real string.
  ASSERT_NE(cainfo, nullptr);
  EXPECT_TRUE(std::filesystem::exists(cainfo)) << cainfo;
  curl_easy_cleanup(c);
}

// The proxy environment variables apply to our requests (the "proxy" here is a loopback
// stub; nothing leaves the machine).
TEST(CurlTransport, ProxyEnvironmentIsHonoured) {
  auto env = testing::clean_aws_env();
  StubServer proxy([](const RecordedRequest& r) {
    // Refusing CONNECT ends the HTTPS call before any TLS handshake, while plain HTTP gets an
    // empty table list and so succeeds.
    if (r.method == "CONNECT") return StubReply{403, ""};
    return StubReply{200, R"({"TableNames":[]})"};
  });
  // The case matters: libcurl reads `http_proxy` in lower case only, but takes the HTTPS variable
  // in either case.
  env.set("http_proxy", proxy.url());
  env.set("HTTPS_PROXY", proxy.url());

  client::ClientOptions o;
  // With one attempt per call a refused tunnel is not tried again, which keeps the recorded count
  // at two.
  o.max_attempts = 1;
  // Names under .invalid never resolve, so this call can succeed only when the proxy receives the
  // name unresolved.
  auto plain = client::build_client(client::EndpointTarget{"http://dynamo.test.invalid:8000"}, o);
  ASSERT_TRUE(plain);
  auto r = plain->list_tables(nlohmann::json::object());
  ASSERT_TRUE(r) << r.error().display();

  // HTTPS goes through a CONNECT tunnel; the stub refuses it.
  env.set("AWS_ACCESS_KEY_ID", "AKID");
  env.set("AWS_SECRET_ACCESS_KEY", "SECRET");
  // Points HOME away from the real one, so lookups that go through it do not see the developer's
  // own files.
  testing::ScratchDir home;
  env.set("HOME", home.path().string());
  auto cloud = client::build_client(client::DefaultChainTarget{}, o);
  ASSERT_TRUE(cloud) << cloud.error();
  auto refused = cloud->list_tables(nlohmann::json::object());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, error::SdkErrorKind::DispatchFailure);

  auto reqs = proxy.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // A proxied plain request carries the whole URL as its target; a CONNECT carries only host and
  // port.
  EXPECT_EQ(reqs[0].target, "http://dynamo.test.invalid:8000/");
  EXPECT_EQ(reqs[0].header("host"), "dynamo.test.invalid:8000");
  EXPECT_EQ(reqs[1].method, "CONNECT");
  EXPECT_EQ(reqs[1].target, "dynamodb.us-west-2.amazonaws.com:443");
}

TEST(CurlTransport, HeaderValuesWithLineBreaksAreRefused) {
  auto env = testing::clean_aws_env();
  StubServer stub([](const RecordedRequest&) { return StubReply{}; });
  // The explicit length 3 keeps the NUL and the "b"; built from the literal alone, the string
  // would stop at "a".
  for (const std::string& value : {std::string("a\r\nX-Injected: 1"), std::string("a\nb"), std::string("a\0b", 3)}) {
    Request req{"GET", stub.url() + "/", {{"x-amz-sso_bearer_token", value}}, ""};
    auto r = curl_transport()->send(req, Timeouts{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(),
              "failed to construct request: invalid characters in header x-amz-sso_bearer_token");
  }
  // None of the three requests reached the stub, so the refusal comes before anything is sent.
  EXPECT_TRUE(stub.requests().empty());
}

// Uses 418 to show that a status outside 2xx still comes back as a reply and not as an error.
TEST(CurlTransport, RepliesKeepStatusHeadersAndBody) {
  auto env = testing::clean_aws_env();
  StubServer stub([](const RecordedRequest& r) {
    return StubReply{418, "body:" + r.body, {{"X-Amzn-RequestId", "RID"}}};
  });
  Request req{"POST", stub.url() + "/x", {{"Content-Type", "text/plain"}}, "hello"};
  auto r = curl_transport()->send(req, Timeouts{});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->status, 418);
  EXPECT_EQ(r->body, "body:hello");
  EXPECT_EQ(r->header("x-amzn-requestid"), "RID");
  EXPECT_EQ(r->header("X-AMZN-REQUESTID"), "RID");
  EXPECT_FALSE(r->header("absent").has_value());
  // With an Expect header libcurl would hold the body back while waiting for an interim reply.
  EXPECT_EQ(stub.requests().at(0).header("expect"), "");
}

TEST(CurlTransport, OversizedRepliesAreRefused) {
  auto env = testing::clean_aws_env();
  // 65u << 20 is 68157440 bytes, one MiB above the limit of 67108864.
  StubServer stub([](const RecordedRequest&) { return StubReply{200, std::string(65u << 20, 'x')}; });
  auto r = curl_transport()->send(Request{"GET", stub.url() + "/", {}, ""}, Timeouts{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "response error: the reply is larger than 64 MiB");
}

TEST(Http, UrlEncodeKeepsOnlyUnreserved) {
  EXPECT_EQ(url_encode("AZaz09-_.~"), "AZaz09-_.~");
  // Encoding works on bytes, so the two UTF-8 bytes of "é" become two escapes, %C3%A9.
  EXPECT_EQ(url_encode("a b&c=d/é"), "a%20b%26c%3Dd%2F%C3%A9");
  // A path keeps its slashes, as the signature's canonical request writes it.
  EXPECT_EQ(url_encode("/a b/é~", /*keep_slash=*/true), "/a%20b/%C3%A9~");
}

}  // namespace
}  // namespace quorvane::aws::http

namespace quorvane::aws::http {
namespace {

// What the callbacks of one streamed GET saw. `heads` counts the calls of `on_head`, so a test can
// tell that the head was handed over just once.
struct Streamed {
  long head_status = 0;
  std::optional<std::string> content_length;
  std::vector<std::string> chunks;
  int heads = 0;
};

common::Result<Response, error::SdkError> stream(const std::string& url, Streamed& seen,
                                                 StreamLimits limits = {}, bool want = true) {
  StreamCallbacks cb;
  cb.on_head = [&](long status, const Headers& headers) {
    ++seen.heads;
    seen.head_status = status;
    for (const auto& [k, v] : headers) {
      // An exact comparison is enough because the transport hands over header names in lower case.
      if (k == "content-length") seen.content_length = v;
    }
    // Any status but 200 declines the body, so `chunks` stays empty for the 404 even though the
    // stub sends text.
    return want && status == 200;
  };
  cb.on_chunk = [&](std::string_view c) {
    // Copies the piece, since the record is read after the transfer has ended.
    seen.chunks.emplace_back(c);
    return true;
  };
  return curl_transport()->get_streamed(Request{"GET", url, {}, ""}, limits, cb);
}

TEST(CurlTransport, StreamedGetHandsOverTheBodyPieceByPiece) {
  auto env = testing::clean_aws_env();
  // 200 KiB is well above libcurl's default 16 KiB write size, so the body must arrive in several
  // pieces. Declared before the server, whose lambda refers to it.
  const std::string big(200 * 1024, 'x');
  testing::StubServer server([&](const testing::RecordedRequest& r) {
    testing::StubReply reply{200, big};
    if (r.target == "/chunked") reply.chunks = {"one", "two", "three"};
    if (r.target == "/empty") reply.body.clear();
    if (r.target == "/missing") reply = testing::StubReply{404, "no such package"};
    return reply;
  });

  Streamed plain;
  auto r = stream(server.url() + "/plain", plain);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(r->body.empty());
  EXPECT_EQ(plain.heads, 1);
  EXPECT_EQ(plain.content_length, std::to_string(big.size()));
  std::string joined;
  for (const auto& c : plain.chunks) joined += c;
  EXPECT_EQ(joined, big);
  EXPECT_GT(plain.chunks.size(), 1u);

  Streamed chunked;
  ASSERT_TRUE(stream(server.url() + "/chunked", chunked));
  // A chunked reply announces no length in advance.
  EXPECT_FALSE(chunked.content_length);
  joined.clear();
  // Joined before comparing, because the pieces received need not match the chunks the server
  // wrote.
  for (const auto& c : chunked.chunks) joined += c;
  EXPECT_EQ(joined, "onetwothree");

  Streamed empty;
  ASSERT_TRUE(stream(server.url() + "/empty", empty));
  EXPECT_EQ(empty.heads, 1);
  EXPECT_TRUE(empty.chunks.empty());

  Streamed missing;
  auto m = stream(server.url() + "/missing", missing);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->status, 404);
  EXPECT_EQ(missing.head_status, 404);
  EXPECT_TRUE(missing.chunks.empty());
}

TEST(CurlTransport, StreamedGetEndsAStalledTransferAtTheSpeedFloor) {
  auto env = testing::clean_aws_env();
  testing::StubServer server([](const testing::RecordedRequest&) {
    testing::StubReply reply{200, std::string(4096, 'y')};
    reply.stall_ms = 5000;
    return reply;
  });
  StreamLimits limits;
  // Less than 1024 bytes per second for one second ends the transfer. `total` stays zero, so no
  // overall limit can be what stops it.
  limits.low_speed_bytes = 1024;
  limits.low_speed_time = std::chrono::seconds(1);
  Streamed seen;
  auto start = std::chrono::steady_clock::now();
  auto r = stream(server.url(), seen, limits);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, error::SdkErrorKind::Timeout);
  // Four seconds lies between the one-second floor and the five-second stall, so passing shows
  // that the client gave up first.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_EQ(seen.chunks.size(), 1u);  // the first half arrived before the stall

  // A receiver that refuses a piece ends the transfer.
  testing::StubServer plain([](const testing::RecordedRequest&) { return testing::StubReply{200, "abc"}; });
  StreamCallbacks refuse;
  // `on_head` is left empty, so this also covers a caller that sets only `on_chunk`.
  refuse.on_chunk = [](std::string_view) { return false; };
  auto aborted = curl_transport()->get_streamed(Request{"GET", plain.url(), {}, ""}, {}, refuse);
  ASSERT_FALSE(aborted);
  EXPECT_EQ(aborted.error().kind, error::SdkErrorKind::DispatchFailure);
}

}  // namespace
}  // namespace quorvane::aws::http
