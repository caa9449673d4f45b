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
//
// libnghttp2 is not instrumented, so coverage shows nothing of its frame and header parsing,
// and a byte changed in place mostly breaks a frame's length or a header block's coding
// before any of this code sees it. The custom mutator below therefore also changes inputs as
// a client's frames and header fields: frames dropped, repeated, reordered, inserted or
// retyped with their lengths kept right, and header fields changed, dropped, added and
// lengthened, every header block coded afresh so that the header table stays in step.
#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <map>
#include <random>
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

// ---- The structure-aware mutator ----

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct Frame {
  uint8_t type = 0;
  uint8_t flags = 0;
  uint32_t stream = 0;
  std::string payload;
};

struct Input {
  uint8_t delivery = 0;
  std::vector<Frame> frames;
  std::string tail;  // bytes after the last whole frame
};

Input split(std::string_view in) {
  Input out;
  out.delivery = static_cast<uint8_t>(in[0]);
  in.remove_prefix(1);
  while (in.size() >= kFrameHeader && in.size() - kFrameHeader >= be(in, 0, 3)) {
    uint32_t length = be(in, 0, 3);
    out.frames.push_back({static_cast<uint8_t>(in[3]), static_cast<uint8_t>(in[4]), be(in, 5, 4),
                          std::string(in.substr(kFrameHeader, length))});
    in.remove_prefix(kFrameHeader + length);
  }
  out.tail = in;
  return out;
}

std::string join(const Input& in) {
  std::string out(1, static_cast<char>(in.delivery));
  for (const Frame& f : in.frames) {
    size_t n = f.payload.size();
    char head[kFrameHeader] = {static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n),
                               static_cast<char>(f.type), static_cast<char>(f.flags),
                               static_cast<char>(f.stream >> 24), static_cast<char>(f.stream >> 16),
                               static_cast<char>(f.stream >> 8), static_cast<char>(f.stream)};
    out.append(head, kFrameHeader).append(f.payload);
  }
  return out + in.tail;
}

// One header block: a HEADERS frame (no padding, no priority) and the CONTINUATION frames
// that finish it.
struct Block {
  size_t first = 0;
  size_t count = 0;
  Fields fields;
};

// Every header block of the input, decoded in order; false when one is of another shape
// or does not decode (then only whole frames change).
bool blocks_of(const Input& in, std::vector<Block>& blocks) {
  nghttp2_hd_inflater* inflater = nullptr;
  if (nghttp2_hd_inflate_new(&inflater) != 0) return false;
  bool ok = true;
  for (size_t i = 0; ok && i < in.frames.size(); ++i) {
    const Frame& f = in.frames[i];
    if (f.type == kContinuation) ok = false;
    if (f.type != kHeaders) continue;
    if (f.flags & (kPadded | kPriority)) {
      ok = false;
      break;
    }
    Block b{i, 1, {}};
    std::string bytes = f.payload;
    while (ok && !(in.frames[b.first + b.count - 1].flags & kEndHeaders)) {
      if (b.first + b.count == in.frames.size() || in.frames[b.first + b.count].type != kContinuation) {
        ok = false;
        break;
      }
      bytes += in.frames[b.first + b.count++].payload;
    }
    auto* p = reinterpret_cast<uint8_t*>(bytes.data());
    size_t left = bytes.size();
    while (ok) {
      nghttp2_nv nv;
      int flags = 0;
      ssize_t used = nghttp2_hd_inflate_hd2(inflater, &nv, &flags, p, left, 1);
      if (used < 0 || (used == 0 && !(flags & (NGHTTP2_HD_INFLATE_EMIT | NGHTTP2_HD_INFLATE_FINAL)))) {
        ok = false;
        break;
      }
      p += used;
      left -= static_cast<size_t>(used);
      if (flags & NGHTTP2_HD_INFLATE_EMIT)
        b.fields.emplace_back(std::string(reinterpret_cast<char*>(nv.name), nv.namelen),
                              std::string(reinterpret_cast<char*>(nv.value), nv.valuelen));
      if (flags & NGHTTP2_HD_INFLATE_FINAL) break;
    }
    nghttp2_hd_inflate_end_headers(inflater);
    i = b.first + b.count - 1;
    blocks.push_back(std::move(b));
  }
  nghttp2_hd_inflate_del(inflater);
  return ok;
}

// Codes every block afresh (one header table for the whole input, as the client has), each
// in a HEADERS frame and CONTINUATION frames of at most the frame size limit.
bool recode(Input& in, const std::vector<Block>& blocks) {
  nghttp2_hd_deflater* deflater = nullptr;
  if (nghttp2_hd_deflate_new(&deflater, 4096) != 0) return false;
  std::vector<Frame> out;
  size_t next = 0;
  bool ok = true;
  for (const Block& b : blocks) {
    out.insert(out.end(), in.frames.begin() + static_cast<long>(next), in.frames.begin() + static_cast<long>(b.first));
    next = b.first + b.count;
    std::vector<nghttp2_nv> nva;
    for (const auto& [n, v] : b.fields)
      nva.push_back({reinterpret_cast<uint8_t*>(const_cast<char*>(n.data())),
                     reinterpret_cast<uint8_t*>(const_cast<char*>(v.data())), n.size(), v.size(), NGHTTP2_NV_FLAG_NONE});
    std::string coded(nghttp2_hd_deflate_bound(deflater, nva.data(), nva.size()), '\0');
    ssize_t n = nghttp2_hd_deflate_hd(deflater, reinterpret_cast<uint8_t*>(coded.data()), coded.size(), nva.data(),
                                      nva.size());
    if (n < 0) {
      ok = false;
      break;
    }
    coded.resize(static_cast<size_t>(n));
    const Frame& head = in.frames[b.first];
    size_t at = 0;
    do {
      Frame f{at == 0 ? kHeaders : kContinuation, 0, head.stream, coded.substr(at, kMaxFrame)};
      if (at == 0) f.flags = head.flags & kEndStream;
      at += f.payload.size();
      if (at >= coded.size()) f.flags |= kEndHeaders;
      out.push_back(std::move(f));
    } while (at < coded.size());
  }
  nghttp2_hd_deflate_del(deflater);
  if (!ok) return false;
  out.insert(out.end(), in.frames.begin() + static_cast<long>(next), in.frames.end());
  in.frames = std::move(out);
  return true;
}

// Fields worth adding: methods and paths of every kind, the pseudo-headers, the headers the
// router and the protocol look at, and values of the lengths limits are drawn at.
const std::pair<const char*, const char*> kFieldPool[] = {
    {":method", "TRACE"},      {":method", "CONNECT"},       {":method", "PROPFIND"},
    {":method", "OPTIONS"},    {":method", "HEAD"},          {":method", "POST"},
    {":method", "GET"},        {":path", "/"},               {":path", "*"},
    {":path", "/x?y"},         {":path", "http://localhost/"}, {":scheme", "http"},
    {":authority", "localhost"}, {":authority", "[::1]:1"},  {":protocol", "websocket"},
    {":status", "200"},        {"host", "127.0.0.1"},        {"origin", "http://localhost"},
    {"content-length", "0"},   {"content-length", "2"},      {"content-type", "application/json"},
    {"content-type", "application/x-amz-json-1.0"}, {"x-amz-target", "DynamoDB_20120810.GetItem"},
    {"te", "trailers"},        {"te", "gzip"},               {"connection", "close"},
    {"expect", "100-continue"}, {"cookie", "a=b"},           {"", ""},
};
// Lengths for new values: mostly short ones, since long inputs run slowly, now and then one at
// a limit.
const size_t kLengths[] = {0, 1, 8, 64, 255, 0, 1, 8, 64, 4096, 16385, 65534};

void mutate_text(std::string& s) {
  size_t used = s.size();
  s.resize(used * 2 + 16);
  s.resize(LLVMFuzzerMutate(reinterpret_cast<uint8_t*>(s.data()), used, s.size()));
}

template <class Rng>
bool mutate_fields(Fields& fields, Rng& rng) {
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  switch (rng() % 6) {
    case 0:
    case 1: {
      if (fields.empty()) return false;
      auto& f = fields[pick(fields.size())];
      mutate_text(rng() % 3 ? f.second : f.first);
      return true;
    }
    case 2:
      if (fields.empty()) return false;
      fields.erase(fields.begin() + static_cast<long>(pick(fields.size())));
      return true;
    case 3: {
      if (fields.empty()) return false;
      auto f = fields[pick(fields.size())];
      fields.insert(fields.begin() + static_cast<long>(pick(fields.size() + 1)), f);
      return true;
    }
    case 4: {
      // A field of the pool in place of the field of its name, or added when there is none.
      const auto& [n, v] = kFieldPool[pick(std::size(kFieldPool))];
      auto same = std::find_if(fields.begin(), fields.end(), [n = n](const auto& f) { return f.first == n; });
      if (same != fields.end() && rng() % 4 != 0) {
        same->second = v;
      } else {
        fields.insert(fields.begin() + static_cast<long>(pick(fields.size() + 1)), {n, v});
      }
      return true;
    }
    default: {
      if (fields.empty()) return false;
      auto& f = fields[pick(fields.size())];
      std::string& text = rng() % 4 ? f.second : f.first;
      text.assign(kLengths[pick(std::size(kLengths))], static_cast<char>('a' + pick(26)));
      return true;
    }
  }
}

template <class Rng>
void mutate_frames(Input& in, Rng& rng, size_t max_size) {
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  std::vector<Frame>& fs = in.frames;
  size_t i = fs.empty() ? 0 : pick(fs.size());
  switch (fs.empty() ? 4 : rng() % 7) {
    case 0: {
      std::string& p = fs[i].payload;
      size_t cap = std::min(p.size() * 2 + 64, max_size);
      size_t used = std::min(p.size(), cap);
      p.resize(cap);
      p.resize(LLVMFuzzerMutate(reinterpret_cast<uint8_t*>(p.data()), used, cap));
      break;
    }
    case 1:
      fs.erase(fs.begin() + static_cast<long>(i));
      break;
    case 2:
      fs.insert(fs.begin() + static_cast<long>(i), fs[i]);
      break;
    case 3:
      if (i + 1 < fs.size()) std::swap(fs[i], fs[i + 1]);
      break;
    case 4: {
      Frame f;
      f.type = static_cast<uint8_t>(rng() % 11);
      f.flags = static_cast<uint8_t>(rng() % 2 ? rng() : 0);
      f.stream = fs.empty() || rng() % 4 == 0 ? static_cast<uint32_t>(rng() % 8) : fs[pick(fs.size())].stream;
      f.payload.assign(kLengths[pick(4)], '\0');
      for (char& c : f.payload) c = static_cast<char>(rng());
      fs.insert(fs.begin() + static_cast<long>(fs.empty() ? 0 : pick(fs.size() + 1)), std::move(f));
      break;
    }
    case 5:
      switch (rng() % 3) {
        case 0:
          fs[i].type = static_cast<uint8_t>(rng() % 11);
          break;
        case 1:
          fs[i].flags ^= static_cast<uint8_t>(1u << (rng() % 8));
          break;
        default:
          fs[i].stream = rng() % 2 ? fs[i].stream + 2 : static_cast<uint32_t>(rng() % 8);
      }
      break;
    default:
      if (fs[i].type == kData && fs[i].payload.size() > 1) {
        Frame rest = fs[i];
        size_t cut = 1 + pick(fs[i].payload.size() - 1);
        rest.payload.erase(0, cut);
        fs[i].payload.resize(cut);
        fs[i].flags &= static_cast<uint8_t>(~kEndStream);
        fs.insert(fs.begin() + static_cast<long>(i + 1), std::move(rest));
      }
  }
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int seed) {
  std::minstd_rand rng(seed);
  if (size == 0 || rng() % 4 == 0) return LLVMFuzzerMutate(data, size, max_size);
  Input in = split(quorvane::fuzz::as_text(data, size));
  switch (rng() % 8) {
    case 0:
      in.delivery = static_cast<uint8_t>(rng());
      break;
    case 1:
    case 2:
    case 3: {
      std::vector<Block> blocks;
      if (blocks_of(in, blocks) && !blocks.empty()) {
        Block& b = blocks[rng() % blocks.size()];
        if (mutate_fields(b.fields, rng) && recode(in, blocks)) break;
      }
      mutate_frames(in, rng, max_size);
      break;
    }
    default:
      mutate_frames(in, rng, max_size);
  }
  std::string out = join(in);
  if (out.size() > max_size) return LLVMFuzzerMutate(data, size, max_size);
  std::copy(out.begin(), out.end(), data);
  return out.size();
}
