// The HTTP/2 side of one server connection (cleartext, prior knowledge), on libnghttp2 and
// free of any I/O: the connection feeds it the bytes it reads, takes the complete requests
// as the same beast messages HTTP/1.1 gives, hands back one response per request and writes
// out what `take_output` gives.
//
//   Http2Connection h2;
//   if (!h2.receive(bytes)) close;           // a protocol error (GOAWAY already queued)
//   for (auto& r : h2.take_requests()) h2.respond(r.stream, handler(r.request));
//   write(h2.take_output());
//
// Request bodies above `body_limit` are not kept: such a request arrives with `too_large`.
//
// Not thread-safe: one connection's coroutine drives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/server/response.h"

struct nghttp2_session;

namespace tessaloy::server {

// "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n": how a prior-knowledge client opens the connection.
inline constexpr std::string_view kHttp2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

class Http2Connection {
 public:
  struct Incoming {
    int32_t stream = 0;
    Request request;
    bool too_large = false;
  };

  explicit Http2Connection(std::size_t body_limit);
  ~Http2Connection();
  Http2Connection(const Http2Connection&) = delete;
  Http2Connection& operator=(const Http2Connection&) = delete;

  // An HTTP/1.1 request that asked for cleartext HTTP/2 ("Upgrade: h2c") and was answered
  // 101: `settings` is its HTTP2-Settings payload, decoded. The request itself becomes stream
  // 1, to be answered with respond(1, ...); the client's preface follows through receive().
  // False when the settings are not valid.
  bool upgrade(std::string_view settings, bool head_request);
  // False on a protocol error; the connection then sends what is queued and closes.
  bool receive(std::string_view bytes);
  std::vector<Incoming> take_requests();
  void respond(int32_t stream, Response response, bool head_only);
  // No new streams: the peer is told the last stream that will be answered.
  void go_away();
  std::string take_output();
  // A request has begun and not yet ended: its client is sending it.
  bool receiving() const;
  // Nothing more to read or to write: the connection can close.
  bool finished() const;

  struct Stream;

 private:
  struct Callbacks;
  nghttp2_session* session_ = nullptr;
  std::size_t body_limit_;
  std::map<int32_t, std::unique_ptr<Stream>> streams_;
  std::vector<Incoming> complete_;
};

}  // namespace tessaloy::server
