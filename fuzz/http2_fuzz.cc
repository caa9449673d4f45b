// The wire server's cleartext HTTP/2 path from raw bytes: what a prior-knowledge client sends
// after the connection preface goes to the connection's frame and header reader
// (Http2Connection) in the pieces a socket would hand it; each complete request is answered
// as the connection answers it (the head screen, the body limit, then the router and the
// dispatch on the fixture database); and everything the server writes is read back frame
// by frame, its header blocks through a decoder of its own.
//
// The first byte says how the connection meets the rest (the session starts only once the
// preface has been seen whole, so the preface always comes first, with the first read):
//   bits 0-5  0: each client frame in a read of its own; 63: reads of 16384 bytes, as the
//             connection reads; n: reads of n*n bytes
//   bit 6     requests that run as tasks are answered after the next read, not before it
//   bit 7     the server begins stopping after the first read
// Checks: nothing throws out of the reader; every answer's JSON body is JSON; the server's
// bytes are whole, well-formed frames opening with SETTINGS, with one response head per
// answered stream (":status" first, lower-case names, no connection headers); a stream the
// server ends carries exactly the status and body it was answered with.
#include <nghttp2/nghttp2.h>

#include <map>
#include <string>
#include <vector>

#include "common/json/record.h"
#include "engine/server/http2.h"
#include "engine/server/router.h"
#include "fuzz/engine_fixture.h"
#include "fuzz/fuzz_support.h"

namespace {

namespace http = boost::beast::http;
using quorvane::fuzz::require;
using tessaloy::server::Http2Connection;
using tessaloy::server::Request;
using tessaloy::server::Response;
using tessaloy::server::Router;

// The connection's read size.
constexpr size_t kReadSize = 16384;
constexpr size_t kFrameHeader = 9;
// The largest frame the server sends: the protocol's initial limit, which it never raises.
constexpr size_t kMaxFrame = 16384;

enum FrameType : uint8_t {
  kData = 0,
  kHeaders = 1,
  kRstStream = 3,
  kSettings = 4,
  kPing = 6,
  kGoAway = 7,
  kWindowUpdate = 8,
  kContinuation = 9,
};
constexpr uint8_t kEndStream = 0x1, kAck = 0x1, kEndHeaders = 0x4, kPadded = 0x8, kPriority = 0x20;

uint32_t be(std::string_view s, size_t at, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}

// The client's bytes in the pieces the socket hands the connection.
std::vector<std::string_view> reads(std::string_view bytes, uint8_t delivery) {
  std::vector<std::string_view> out;
  unsigned n = delivery & 0x3f;
  while (!bytes.empty()) {
    size_t take = n == 63 ? kReadSize : size_t{n} * n;
    if (n == 0) {
      // Frame by frame, as a client writes them; a last piece cut short as it comes.
      take = bytes.size() < kFrameHeader ? bytes.size() : kFrameHeader + be(bytes, 0, 3);
    }
    take = std::min(take, bytes.size());
    out.push_back(bytes.substr(0, take));
    bytes.remove_prefix(take);
  }
  return out;
}

struct Answered {
  std::string status;
  std::string body;
};

// What the server wrote on one stream.
struct Seen {
  bool head = false;
  bool ended = false;
  std::string status;
  std::string body;
};

class HeaderDecoder {
 public:
  HeaderDecoder() { require(nghttp2_hd_inflate_new(&inflater_) == 0, "no header decoder"); }
  ~HeaderDecoder() { nghttp2_hd_inflate_del(inflater_); }
  HeaderDecoder(const HeaderDecoder&) = delete;
  HeaderDecoder& operator=(const HeaderDecoder&) = delete;

  // The block's fields in order; a block the decoder refuses is a finding.
  std::vector<std::pair<std::string, std::string>> decode(std::string_view block) {
    std::vector<std::pair<std::string, std::string>> fields;
    auto* in = reinterpret_cast<uint8_t*>(const_cast<char*>(block.data()));
    size_t left = block.size();
    for (;;) {
      nghttp2_nv nv;
      int flags = 0;
      ssize_t used = nghttp2_hd_inflate_hd2(inflater_, &nv, &flags, in, left, 1);
      require(used >= 0, "a response header block that does not decode", block);
      in += used;
      left -= static_cast<size_t>(used);
      if (flags & NGHTTP2_HD_INFLATE_EMIT)
        fields.emplace_back(std::string(reinterpret_cast<char*>(nv.name), nv.namelen),
                            std::string(reinterpret_cast<char*>(nv.value), nv.valuelen));
      if (flags & NGHTTP2_HD_INFLATE_FINAL) break;
      require(used > 0 || (flags & NGHTTP2_HD_INFLATE_EMIT), "a header block the decoder makes no way through",
              block);
    }
    nghttp2_hd_inflate_end_headers(inflater_);
    return fields;
  }

 private:
  nghttp2_hd_inflater* inflater_ = nullptr;
};

// Whether `code` is one of the protocol's error codes (0 to 13).
bool known_error(uint32_t code) {
  switch (code) {
    case NGHTTP2_NO_ERROR:
    case NGHTTP2_PROTOCOL_ERROR:
    case NGHTTP2_INTERNAL_ERROR:
    case NGHTTP2_FLOW_CONTROL_ERROR:
    case NGHTTP2_SETTINGS_TIMEOUT:
    case NGHTTP2_STREAM_CLOSED:
    case NGHTTP2_FRAME_SIZE_ERROR:
    case NGHTTP2_REFUSED_STREAM:
    case NGHTTP2_CANCEL:
    case NGHTTP2_COMPRESSION_ERROR:
    case NGHTTP2_CONNECT_ERROR:
    case NGHTTP2_ENHANCE_YOUR_CALM:
    case NGHTTP2_INADEQUATE_SECURITY:
    case NGHTTP2_HTTP_1_1_REQUIRED:
      return true;
  }
  return false;
}

bool connection_specific(std::string_view name) {
  return name == "connection" || name == "keep-alive" || name == "proxy-connection" ||
         name == "transfer-encoding" || name == "upgrade";
}

void check_head(const std::vector<std::pair<std::string, std::string>>& fields, Seen& seen, std::string_view wire) {
  require(!fields.empty() && fields[0].first == ":status", "a response head without \":status\" first", wire);
  const std::string& status = fields[0].second;
  require(status.size() == 3 && status.find_first_not_of("0123456789") == std::string::npos,
          "a response status that is not three digits", status);
  seen.status = status;
  for (size_t i = 1; i < fields.size(); ++i) {
    const std::string& name = fields[i].first;
    require(!name.empty() && name[0] != ':', "a response header after \":status\" that is a pseudo-header", name);
    require(name.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos,
            "a response header name with capitals", name);
    require(!connection_specific(name), "a connection-specific response header", name);
  }
}

// Reads the server's bytes back as a client would.
void check_output(std::string_view wire, const std::map<int32_t, Answered>& answered) {
  HeaderDecoder decoder;
  std::map<int32_t, Seen> streams;
  std::string block;
  int32_t block_stream = 0;  // the stream whose header block continues, 0 when none
  bool block_ends_stream = false;
  bool first = true;
  uint32_t goaway_last = 0x7fffffff;
  size_t at = 0;
  while (at < wire.size()) {
    require(wire.size() - at >= kFrameHeader, "output that ends inside a frame header", wire.substr(at));
    uint32_t length = be(wire, at, 3);
    uint8_t type = static_cast<uint8_t>(wire[at + 3]);
    uint8_t flags = static_cast<uint8_t>(wire[at + 4]);
    uint32_t sid_raw = be(wire, at + 5, 4);
    require((sid_raw & 0x80000000u) == 0, "a frame with the reserved bit set", wire.substr(at, kFrameHeader));
    auto sid = static_cast<int32_t>(sid_raw);
    require(length <= kMaxFrame, "a frame above the frame size limit", wire.substr(at, kFrameHeader));
    require(wire.size() - at - kFrameHeader >= length, "output that ends inside a frame", wire.substr(at));
    std::string_view payload = wire.substr(at + kFrameHeader, length);
    at += kFrameHeader + length;

    if (first) require(type == kSettings && !(flags & kAck), "output that does not open with SETTINGS", wire);
    first = false;
    if (block_stream != 0)
      require(type == kContinuation && sid == block_stream, "a header block broken off by another frame", wire);

    // Padding (never sent by this server, but allowed) comes off DATA and HEADERS.
    auto unpad = [&](std::string_view p) {
      if (!(flags & kPadded)) return p;
      require(!p.empty() && static_cast<uint8_t>(p[0]) < p.size(), "a padded frame without room for its padding");
      return p.substr(1, p.size() - 1 - static_cast<uint8_t>(p[0]));
    };
    auto finish_block = [&](int32_t stream) {
      Seen& seen = streams[stream];
      check_head(decoder.decode(block), seen, wire);
      seen.ended = block_ends_stream;
      block.clear();
      block_stream = 0;
    };

    switch (type) {
      case kData: {
        require(sid > 0 && (sid & 1), "DATA on a stream no client opened", wire);
        Seen& seen = streams[sid];
        require(seen.head && !seen.ended, "DATA outside a response", wire);
        seen.body.append(unpad(payload));
        if (flags & kEndStream) seen.ended = true;
        break;
      }
      case kHeaders: {
        require(sid > 0 && (sid & 1), "HEADERS on a stream no client opened", wire);
        require(answered.count(sid) == 1, "a response on a stream the server did not answer", wire);
        require(static_cast<uint32_t>(sid) <= goaway_last, "a response on a stream beyond GOAWAY", wire);
        Seen& seen = streams[sid];
        require(!seen.head, "a second response head on one stream", wire);
        seen.head = true;
        std::string_view fragment = unpad(payload);
        if (flags & kPriority) {
          require(fragment.size() >= 5, "HEADERS too short for its priority");
          fragment.remove_prefix(5);
        }
        block.assign(fragment);
        block_ends_stream = flags & kEndStream;
        block_stream = sid;
        if (flags & kEndHeaders) finish_block(sid);
        break;
      }
      case kContinuation:
        require(block_stream != 0, "CONTINUATION outside a header block", wire);
        block.append(payload);
        if (flags & kEndHeaders) finish_block(sid);
        break;
      case kRstStream:
        require(sid > 0 && length == 4 && known_error(be(payload, 0, 4)), "a malformed RST_STREAM", wire);
        break;
      case kSettings:
        require(sid == 0 && ((flags & kAck) ? length == 0 : length % 6 == 0), "a malformed SETTINGS", wire);
        break;
      case kPing:
        require(sid == 0 && length == 8, "a malformed PING", wire);
        break;
      case kGoAway:
        require(sid == 0 && length >= 8 && known_error(be(payload, 4, 4)), "a malformed GOAWAY", wire);
        require((be(payload, 0, 4) & 0x7fffffff) <= goaway_last, "a GOAWAY that raises the last stream", wire);
        goaway_last = be(payload, 0, 4) & 0x7fffffff;
        break;
      case kWindowUpdate:
        require(length == 4 && (be(payload, 0, 4) & 0x7fffffff) != 0, "a malformed WINDOW_UPDATE", wire);
        break;
      default:
        require(false, "a frame of a type the server never sends", wire);
    }
  }
  require(block_stream == 0, "output that ends inside a header block", wire);

  for (const auto& [sid, seen] : streams) {
    if (!seen.ended) continue;  // reset meanwhile, or held back by flow control
    const Answered& a = answered.at(sid);
    require(seen.status == a.status, "a stream ended with another status than its answer", seen.status);
    require(seen.body == a.body, "a stream ended with another body than its answer", seen.body);
  }
}

void check_answer(const Response& res) {
  auto type = res[http::field::content_type];
  if (type.starts_with("application/x-amz-json-1.0") || type.starts_with("application/json"))
    require(common::json::parse(res.body()).ok(), "a JSON response whose body is not JSON", res.body());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t delivery = data[0];
  std::string_view client = quorvane::fuzz::as_text(data + 1, size - 1);
  const bool tasks_after_next_read = delivery & 0x40;
  const bool stopping = delivery & 0x80;

  auto db = quorvane::fuzz::fixture_database();
  Router router = tessaloy::server::build_router(std::move(db));
  Http2Connection h2(tessaloy::server::kBodyLimit);
  std::map<int32_t, Answered> answered;
  std::string wire;

  struct Task {
    int32_t stream;
    bool head_only;
    Response res;
  };
  std::vector<Task> running;
  auto respond = [&](int32_t stream, Response res, bool head_only) {
    check_answer(res);
    answered[stream] = {std::to_string(res.result_int()), head_only ? std::string() : res.body()};
    h2.respond(stream, std::move(res), head_only);
  };
  auto answer_running = [&] {
    for (auto& t : running) respond(t.stream, std::move(t.res), t.head_only);
    running.clear();
  };

  // The session loop of the connection, one read at a time.
  std::vector<std::string_view> pieces = reads(client, delivery);
  std::string pending(tessaloy::server::kHttp2Preface);
  size_t next = 0;
  if (!pieces.empty()) pending.append(pieces[next++]);
  bool going_away = false;
  for (;;) {
    if (!h2.receive(pending)) going_away = true;
    if (tasks_after_next_read) answer_running();
    for (auto& in : h2.take_requests()) {
      bool head_only = in.request.method() == http::verb::head;
      std::string_view target(in.request.target().data(), in.request.target().size());
      if (auto refusal = router.screen(in.request)) {
        respond(in.stream, std::move(*refusal), head_only);
      } else if (in.too_large) {
        Response res = Router::reads_body(target) ? Router::body_too_large() : tessaloy::server::handle_fallback();
        if (!Router::reads_body(target)) Router::add_server_headers(res);
        respond(in.stream, std::move(res), head_only);
      } else if (!Router::needs_worker(in.request)) {
        respond(in.stream, router.handle(in.request), head_only);
      } else {
        running.push_back({in.stream, head_only, router.handle(in.request)});
      }
    }
    if (!tasks_after_next_read) answer_running();
    if (!going_away && stopping) {
      h2.go_away();
      going_away = true;
    }
    wire += h2.take_output();
    if (going_away || (h2.finished() && running.empty()) || next == pieces.size()) break;
    pending.assign(pieces[next++]);
  }
  // The client is done sending; streams still running are answered before the close.
  answer_running();
  wire += h2.take_output();
  check_output(wire, answered);
  return 0;
}
