#include "engine/server/http2.h"

#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "engine/server/router.h"

namespace tessaloy::server {
namespace {

// libnghttp2's client session: writes requests as a client does and reads the answers.
class Http2Client {
 public:
  struct Answer {
    std::string status;
    std::string body;
    uint32_t reset = 0;  // the RST_STREAM code, 0 when none came
    bool closed = false;
  };

  Http2Client() {
    nghttp2_session_callbacks* cbs = nullptr;
    nghttp2_session_callbacks_new(&cbs);
    nghttp2_session_callbacks_set_on_header_callback(cbs, &on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, &on_data);
    nghttp2_session_callbacks_set_on_stream_close_callback(cbs, &on_close);
    // Header blocks above the usual 64 KiB go out too: the server must cope with them.
    nghttp2_option* option = nullptr;
    nghttp2_option_new(&option);
    nghttp2_option_set_max_send_header_block_length(option, 1 << 20);
    nghttp2_session_client_new2(&session_, cbs, this, option);
    nghttp2_option_del(option);
    nghttp2_session_callbacks_del(cbs);
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, nullptr, 0);
  }
  ~Http2Client() { nghttp2_session_del(session_); }

  int32_t request(const std::vector<std::pair<std::string, std::string>>& headers, std::string body = {}) {
    std::vector<nghttp2_nv> nva;
    for (const auto& [n, v] : headers)
      nva.push_back({const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(n.data())),
                     const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(v.data())), n.size(), v.size(),
                     NGHTTP2_NV_FLAG_NONE});
    bodies_.push_back(std::move(body));
    nghttp2_data_provider provider;
    provider.source.ptr = &bodies_.back();
    provider.read_callback = &read_body;
    int32_t id = nghttp2_submit_request(session_, nullptr, nva.data(), nva.size(),
                                        bodies_.back().empty() ? nullptr : &provider, nullptr);
    EXPECT_GT(id, 0);
    return id;
  }
  std::string output() {
    std::string out;
    const uint8_t* data = nullptr;
    for (ssize_t n; (n = nghttp2_session_mem_send(session_, &data)) > 0;)
      out.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
    return out;
  }
  void read(std::string_view bytes) {
    ASSERT_GE(nghttp2_session_mem_recv(session_, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
  }
  std::map<int32_t, Answer> answers;

 private:
  static Http2Client& self(void* user) { return *static_cast<Http2Client*>(user); }
  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                       const uint8_t* value, size_t valuelen, uint8_t, void* user) {
    if (std::string_view(reinterpret_cast<const char*>(name), namelen) == ":status")
      self(user).answers[frame->hd.stream_id].status.assign(reinterpret_cast<const char*>(value), valuelen);
    return 0;
  }
  static int on_data(nghttp2_session*, uint8_t, int32_t id, const uint8_t* data, size_t len, void* user) {
    self(user).answers[id].body.append(reinterpret_cast<const char*>(data), len);
    return 0;
  }
  static int on_close(nghttp2_session*, int32_t id, uint32_t code, void* user) {
    Answer& a = self(user).answers[id];
    a.reset = code;
    a.closed = true;
    return 0;
  }
  static ssize_t read_body(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* flags,
                           nghttp2_data_source* source, void*) {
    auto* body = static_cast<std::string*>(source->ptr);
    size_t n = std::min(length, body->size());
    std::copy_n(body->data(), n, buf);
    body->erase(0, n);
    if (body->empty()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }

  nghttp2_session* session_ = nullptr;
  std::deque<std::string> bodies_;
};

using Fields = std::vector<std::pair<std::string, std::string>>;

Fields head(std::string method, std::string path = "/") {
  return {{":method", std::move(method)}, {":scheme", "http"}, {":authority", "localhost"}, {":path", std::move(path)}};
}

// Runs the exchange: the client's bytes to the server, its requests answered by `answer`, and
// the server's bytes back to the client, until neither side has more to say.
template <class Answerer>
void exchange(Http2Client& client, Http2Connection& server, Answerer answer) {
  std::string to_server = client.output();  // the preface first
  ASSERT_TRUE(to_server.starts_with(kHttp2Preface));
  for (int turn = 0; turn < 10 && !to_server.empty(); ++turn) {
    ASSERT_TRUE(server.receive(to_server));
    for (auto& in : server.take_requests()) server.respond(in.stream, answer(in), false);
    client.read(server.take_output());
    to_server = client.output();
  }
}

Response text(std::string body) {
  Response res{http::status::ok, 11};
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

// "METHOD TARGET BODY CONTENT-LENGTH" of each request the server takes; every one is
// answered "answer".
std::vector<std::string> serve(Http2Client& client, Http2Connection& server) {
  std::vector<std::string> seen;
  exchange(client, server, [&](const Http2Connection::Incoming& in) {
    seen.push_back(std::string(in.request.method_string()) + " " + std::string(in.request.target()) + " " +
                   in.request.body() + " " + std::string(in.request[http::field::content_length]));
    return text("answer");
  });
  return seen;
}

// Found by the HTTP/2 fuzz target: the message built for a TRACE with a body threw out of a
// libnghttp2 callback, which took the whole server down. It is an ordinary request.
TEST(Http2Connection, TraceWithABodyIsARequest) {
  Http2Client client;
  Http2Connection server(kBodyLimit);
  int32_t trace = client.request(head("TRACE"), "x");
  int32_t post = client.request(head("POST"), "{}");
  int32_t get = client.request(head("GET"));
  EXPECT_EQ(serve(client, server), (std::vector<std::string>{"GET /  ", "TRACE / x 1", "POST / {} 2"}));
  for (int32_t id : {trace, post, get}) {
    EXPECT_EQ(client.answers[id].status, "200") << id;
    EXPECT_EQ(client.answers[id].body, "answer") << id;
  }
}

// A header field too long for the request message threw out of the reader the same way
// (libnghttp2 lets a field of 64 KiB through). Header lists beyond the server's 64 KiB, the
// limit of an HTTP/1.1 request head, reset their stream; the connection goes on.
TEST(Http2Connection, HeaderListAboveTheLimitResetsItsStreamOnly) {
  struct Case {
    const char* what;
    Fields extra;
    bool taken;
  };
  const Case cases[] = {
      {"one field at nghttp2's own limit", {{"x", std::string(65534, 'a')}}, false},
      {"a name as long", {{std::string(65534, 'x'), "a"}}, false},
      {"many fields", Fields(700, {"x-many", std::string(100, 'a')}), false},
      {"just within the limit", {{"x", std::string(64 * 1024 - 32 * 5 - 60, 'a')}}, true},
  };
  for (const auto& c : cases) {
    Http2Client client;
    Http2Connection server(kBodyLimit);
    Fields fields = head("GET", "/big");
    fields.insert(fields.end(), c.extra.begin(), c.extra.end());
    int32_t big = client.request(fields);
    int32_t after = client.request(head("GET", "/after"));
    auto seen = serve(client, server);
    std::vector<std::string> expected{"GET /after  "};
    if (c.taken) expected.insert(expected.begin(), "GET /big  ");
    EXPECT_EQ(seen, expected) << c.what;
    EXPECT_TRUE(client.answers[big].closed) << c.what;
    EXPECT_EQ(client.answers[big].reset, c.taken ? 0u : uint32_t{NGHTTP2_ENHANCE_YOUR_CALM}) << c.what;
    EXPECT_EQ(client.answers[after].status, "200") << c.what;
  }
}

}  // namespace
}  // namespace tessaloy::server
