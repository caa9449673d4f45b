/*
 * Drives a libnghttp2 server session from memory buffers and translates between its streams and
 * beast messages. receive() runs the library's callbacks, which gather fields and body bytes in a
 * per-stream record and queue a request once its stream ends. take_requests() hands that queue
 * over, respond() stores the answer in the same record, and take_output() pulls the frames,
 * reading the body from there. A record is erased when its stream closes or is refused, so each
 * step looks it up by stream number and tolerates its absence.
 */
#include "engine/server/http2.h"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <cstring>

#include "common/text/ascii.h"

namespace tessaloy::server {

namespace {

// Streams one client may keep open at once; SDKs use a handful.
constexpr uint32_t kMaxConcurrentStreams = 100;
// The largest header list taken (names, values and 32 bytes a field, as the protocol counts
// it): the HTTP/1.1 connection's limit on a request head. It also keeps every field within
// what a beast message holds (below 64 KiB a name or value), which libnghttp2 alone does not.
constexpr uint32_t kMaxHeaderList = 64 * 1024;

// Matches lower-case names only, so respond() lowers a name before asking. HTTP/2 forbids these
// fields in a message.
bool is_connection_specific(std::string_view name) {
  return name == "connection" || name == "keep-alive" || name == "proxy-connection" ||
         name == "transfer-encoding" || name == "upgrade";
}

}  // namespace

// Request and response state of one stream. The map holds it by pointer, so its address stays
// fixed while libnghttp2 reads the response body through it.
struct Http2Connection::Stream {
  std::string method;
  std::string path;
  std::string authority;
  std::vector<std::pair<std::string, std::string>> headers;
  std::size_t header_bytes = 0;
  std::string body;
  // Once set, the body stays empty and later chunks are dropped, yet the request is still
  // delivered so that it can be answered.
  bool too_large = false;
  bool complete = false;  // the request has ended (END_STREAM)
  // The response being sent.
  std::string out_body;
  // How much of out_body has been handed to libnghttp2; read_body() advances it up to the body's
  // size.
  std::size_t out_offset = 0;
  std::vector<std::string> out_names;
  std::vector<std::string> out_values;
};

struct Http2Connection::Callbacks {
  static Http2Connection& self(void* user) { return *static_cast<Http2Connection*>(user); }

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    // Trailer fields also come in a HEADERS frame but under another category; accepting them here
    // would replace the record and lose the request gathered so far.
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
      self(user).streams_[frame->hd.stream_id] = std::make_unique<Stream>();
    }
    return 0;
  }

  static int on_header(nghttp2_session* session, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                       const uint8_t* value, size_t valuelen, uint8_t flags, void* user) {
    try {
      return take_header(session, frame, name, namelen, value, valuelen, flags, user);
    } catch (const std::exception&) {
      nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, frame->hd.stream_id, NGHTTP2_INTERNAL_ERROR);
      self(user).streams_.erase(frame->hd.stream_id);
      return 0;
    }
  }

  static int take_header(nghttp2_session* session, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                         const uint8_t* value, size_t valuelen, uint8_t, void* user) {
    auto it = self(user).streams_.find(frame->hd.stream_id);
    // The record is gone once the stream was refused, so the remaining fields of its header block
    // end here.
    if (it == self(user).streams_.end()) return 0;
    Stream& s = *it->second;
    // For example ":method" with "POST" counts 7 + 4 + 32 = 43 bytes. Trailer fields add to the
    // same total.
    s.header_bytes += namelen + valuelen + 32;
    if (s.header_bytes > kMaxHeaderList) {
      // Refused as Node refuses an oversized list: the stream is reset, the rest of its
      // header block ignored, the connection goes on.
      nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, frame->hd.stream_id, NGHTTP2_ENHANCE_YOUR_CALM);
      self(user).streams_.erase(it);
      return 0;
    }
    std::string_view n(reinterpret_cast<const char*>(name), namelen);
    std::string_view v(reinterpret_cast<const char*>(value), valuelen);
    if (n == ":method") {
      s.method = v;
    } else if (n == ":path") {
      s.path = v;
    } else if (n == ":authority") {
      s.authority = v;
    } else if (!n.empty() && n[0] != ':') {
      s.headers.emplace_back(n, v);
    }
    return 0;
  }

  // Nothing may throw into libnghttp2: a stream whose request cannot be built is reset, and
  // the connection goes on.
  static int on_frame_recv(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
    try {
      return take_request(frame, user);
    } catch (const std::exception&) {
      nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, frame->hd.stream_id, NGHTTP2_INTERNAL_ERROR);
      self(user).streams_.erase(frame->hd.stream_id);
      return 0;
    }
  }

  static int on_data_chunk(nghttp2_session*, uint8_t, int32_t stream_id, const uint8_t* data, size_t len,
                           void* user) {
    Http2Connection& c = self(user);
    auto it = c.streams_.find(stream_id);
    if (it == c.streams_.end()) return 0;
    Stream& s = *it->second;
    if (s.too_large) return 0;
    // With a limit of 10 and 8 bytes held, a chunk of 2 still fits, while one of 3 makes 11 and
    // discards the body.
    if (s.body.size() + len > c.body_limit_) {
      s.too_large = true;
      s.body.clear();
      // clear() alone would keep the memory allocated until the stream closes.
      s.body.shrink_to_fit();
      return 0;
    }
    s.body.append(reinterpret_cast<const char*>(data), len);
    return 0;
  }

  static int take_request(const nghttp2_frame* frame, void* user) {
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    // The end flag may sit on the request's HEADERS frame (no body), on the last DATA frame or on
    // the trailers' HEADERS frame, so both types are checked.
    if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0) return 0;
    Http2Connection& c = self(user);
    auto it = c.streams_.find(frame->hd.stream_id);
    if (it == c.streams_.end()) return 0;
    Stream& s = *it->second;
    s.complete = true;
    Incoming in;
    in.stream = frame->hd.stream_id;
    in.too_large = s.too_large;
    // Version 11 is Beast's number for HTTP/1.1, giving handlers the same kind of message on both
    // protocols.
    in.request.version(11);
    in.request.method_string(s.method);
    in.request.target(s.path.empty() ? std::string("/") : s.path);
    for (auto& [n, v] : s.headers) in.request.insert(n, v);
    // The loopback guard and the handler read the host from the Host header.
    if (!s.authority.empty() && in.request.find(http::field::host) == in.request.end()) {
      in.request.set(http::field::host, s.authority);
    }
    in.request.body() = std::move(s.body);
    // The length as prepare_payload() sets it, which would throw for a TRACE with a body:
    // nothing may throw into libnghttp2.
    if (!in.request.body().empty() || in.request.method() == http::verb::post ||
        in.request.method() == http::verb::put || in.request.method() == http::verb::options) {
      in.request.content_length(in.request.body().size());
    }
    // Queued last, so a throw while building leaves no half-made request behind. The entry owns
    // its data and outlives the stream record.
    c.complete_.push_back(std::move(in));
    return 0;
  }

  static int on_stream_close(nghttp2_session*, int32_t stream_id, uint32_t, void* user) {
    self(user).streams_.erase(stream_id);
    return 0;
  }

  static ssize_t read_body(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* data_flags,
                           nghttp2_data_source* source, void*) {
    // The pointer is the record set in respond(). A body of 40,000 bytes read with a length of
    // 16,384 goes out as 16,384, 16,384 and 7,232 bytes, the last with the EOF flag that ends the
    // stream.
    auto* s = static_cast<Stream*>(source->ptr);
    std::size_t n = std::min(length, s->out_body.size() - s->out_offset);
    if (n > 0) std::memcpy(buf, s->out_body.data() + s->out_offset, n);
    s->out_offset += n;
    if (s->out_offset >= s->out_body.size()) *data_flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }
};

Http2Connection::Http2Connection(std::size_t body_limit) : body_limit_(body_limit) {
  nghttp2_session_callbacks* cbs = nullptr;
  nghttp2_session_callbacks_new(&cbs);
  nghttp2_session_callbacks_set_on_begin_headers_callback(cbs, &Callbacks::on_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(cbs, &Callbacks::on_header);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, &Callbacks::on_data_chunk);
  nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, &Callbacks::on_frame_recv);
  nghttp2_session_callbacks_set_on_stream_close_callback(cbs, &Callbacks::on_stream_close);
  nghttp2_session_server_new(&session_, cbs, this);
  // The session has its own copy of the callback table, so the table can be freed at once.
  nghttp2_session_callbacks_del(cbs);
  nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxConcurrentStreams},
                                       {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, kMaxHeaderList}};
  // This only queues the SETTINGS frame; it leaves with the first take_output().
  nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, 2);
}

Http2Connection::~Http2Connection() {
  if (session_) nghttp2_session_del(session_);
}

bool Http2Connection::upgrade(std::string_view settings, bool head_request) {
  if (nghttp2_session_upgrade2(session_, reinterpret_cast<const uint8_t*>(settings.data()), settings.size(),
                               head_request ? 1 : 0, nullptr) != 0) {
    return false;
  }
  // The library opens stream 1 itself without calling on_begin_headers(), so the record respond()
  // looks for is made here.
  streams_[1] = std::make_unique<Stream>();
  return true;
}

bool Http2Connection::receive(std::string_view bytes) {
  // Callbacks run inside this call, so streams_ and complete_ may change before it returns.
  ssize_t rv = nghttp2_session_mem_recv(session_, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return rv >= 0;
}

std::vector<Http2Connection::Incoming> Http2Connection::take_requests() {
  std::vector<Incoming> out;
  out.swap(complete_);
  return out;
}

void Http2Connection::respond(int32_t stream, Response response, bool head_only) {
  auto it = streams_.find(stream);
  if (it == streams_.end()) return;  // reset by the peer meanwhile
  Stream& s = *it->second;
  s.out_names.clear();
  s.out_values.clear();
  // Pseudo-headers must come before ordinary fields, so the status goes in first.
  s.out_names.push_back(":status");
  s.out_values.push_back(std::to_string(response.result_int()));
  for (const auto& f : response) {
    std::string name = common::text::to_lower_ascii(std::string_view(f.name_string().data(), f.name_string().size()));
    if (is_connection_specific(name)) continue;
    s.out_names.push_back(std::move(name));
    s.out_values.emplace_back(f.value().data(), f.value().size());
  }
  // The entries point into the strings, so they are built only after both vectors have stopped
  // growing; a reallocation would leave the pointers dangling. With no flags set, the library
  // copies names and values on submission.
  std::vector<nghttp2_nv> nva;
  nva.reserve(s.out_names.size());
  for (std::size_t i = 0; i < s.out_names.size(); ++i) {
    nva.push_back(nghttp2_nv{reinterpret_cast<uint8_t*>(s.out_names[i].data()),
                             reinterpret_cast<uint8_t*>(s.out_values[i].data()), s.out_names[i].size(),
                             s.out_values[i].size(), NGHTTP2_NV_FLAG_NONE});
  }
  // A HEAD answer keeps its fields, including any content length, but sends no body.
  s.out_body = head_only ? std::string() : std::move(response.body());
  s.out_offset = 0;
  nghttp2_data_provider provider;
  provider.source.ptr = &s;
  provider.read_callback = &Callbacks::read_body;
  // Without a provider the header frame itself ends the stream. Otherwise the body is not copied
  // but read from the record during take_output(), so the record must stay in place until the
  // stream closes.
  nghttp2_submit_response(session_, stream, nva.data(), nva.size(), s.out_body.empty() ? nullptr : &provider);
}

void Http2Connection::go_away() {
  nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(session_),
                        NGHTTP2_NO_ERROR, nullptr, 0);
}

std::string Http2Connection::take_output() {
  std::string out;
  for (;;) {
    const uint8_t* data = nullptr;
    ssize_t n = nghttp2_session_mem_send(session_, &data);
    if (n <= 0) break;
    // Copied at once, because the library's buffer is valid only until the next send call. Sending
    // the end of a response may also close its stream and erase the record.
    out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
  }
  return out;
}

bool Http2Connection::receiving() const {
  for (const auto& [id, s] : streams_) {
    if (!s->complete) return true;
  }
  return false;
}

bool Http2Connection::finished() const {
  // Both must be zero: a session done reading may still have queued frames, such as a GOAWAY, to
  // send.
  return nghttp2_session_want_read(session_) == 0 && nghttp2_session_want_write(session_) == 0;
}

}  // namespace tessaloy::server
