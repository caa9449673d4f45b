/*
 * Sends HTTP requests through libcurl and reports transport failures as SdkError. Both ways of
 * sending start in prepare, which creates a fresh handle with the shared options, and then add
 * their own time limits and body callback before running the transfer. send collects the body in
 * memory up to a cap, while get_streamed hands the pieces to the caller and stores none. An HTTP
 * error status is not a failure here: it comes back as an ordinary Response for the caller to
 * judge. Small helpers for endpoint addresses and percent-encoding close the code.
 */
#include "src/aws/http.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "common/text/ascii.h"

namespace quorvane::aws::http {

namespace {

constexpr const char* kUserAgent = "quorvane/1.3.0";
// Far above any DynamoDB reply (a BatchGetItem answers at most 16 MB); a larger body is
// refused rather than held in memory.
constexpr size_t kMaxReplyBytes = 64u << 20;
// Reported when on_body stops a transfer, since libcurl itself gives only a general write error
// for that.
constexpr const char* kReplyTooLarge = "the reply is larger than 64 MiB";

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

using common::text::to_lower_ascii;

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

// libcurl hands over size * n bytes and treats any other return value as a failed write. The size
// is checked before appending, so the stored body never exceeds the cap.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* body = static_cast<std::string*>(user);
  if (body->size() + size * n > kMaxReplyBytes) return 0;  // ends the transfer
  body->append(data, size * n);
  return size * n;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* resp = static_cast<Response*>(user);
  std::string_view line(data, size * n);
  // A new status line (after a 100 Continue or a proxy's CONNECT reply) starts over.
  if (line.substr(0, 5) == "HTTP/") {
    resp->headers.clear();
    return size * n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    // Names are stored in lower case because Response::header compares them exactly. Repeated
    // headers are kept as separate entries, in order of arrival. The blank line that ends the head
    // has no colon and adds nothing.
    resp->headers.emplace_back(to_lower_ascii(trim(line.substr(0, colon))), trim(line.substr(colon + 1)));
  }
  return size * n;
}

constexpr const char* kStreamAborted = "the transfer was aborted by its receiver";

// State of one streamed GET while libcurl runs it.
struct StreamState {
  Response* response;
  const StreamCallbacks* callbacks;
  bool head_seen = false;
  bool wanted = true;
  bool aborted = false;
  CURL* easy = nullptr;
};

// Body callback of a streamed GET. The first piece of body means the head is complete, so the
// status is read and on_head is called then, once. If on_head declines the body, later pieces are
// counted as taken and dropped, so the transfer still ends normally and the caller gets the
// response. If on_chunk returns false, the transfer is stopped and becomes an error.
size_t on_stream_body(char* data, size_t size, size_t n, void* user) {
  auto* st = static_cast<StreamState*>(user);
  if (!st->head_seen) {
    st->head_seen = true;
    curl_easy_getinfo(st->easy, CURLINFO_RESPONSE_CODE, &st->response->status);
    if (st->callbacks->on_head) st->wanted = st->callbacks->on_head(st->response->status, st->response->headers);
  }
  if (!st->wanted) return size * n;
  if (st->callbacks->on_chunk && !st->callbacks->on_chunk(std::string_view(data, size * n))) {
    // Both an abort and an oversized body surface as CURLE_WRITE_ERROR; this flag is what lets
    // failure_of tell them apart.
    st->aborted = true;
    return 0;
  }
  return size * n;
}

// Builds the header list; a name or value that could smuggle headers of its own is refused
// (the text names the header, never its value).
common::Result<std::unique_ptr<curl_slist, SlistDeleter>, error::SdkError> header_list_of(
    const Headers& headers) {
  curl_slist* raw_list = nullptr;
  for (const auto& [name, value] : headers) {
    // The explicit lengths matter: without them the view would end at the NUL and leave out what
    // follows it. A colon is refused in names only, as values may well contain one.
    if (name.find_first_of(std::string_view("\r\n\0:", 4)) != std::string::npos ||
        value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      // The list is still a raw pointer at this point, so this early return has to free it by
      // hand.
      curl_slist_free_all(raw_list);
      return common::Err{error::SdkError::construction("invalid characters in header " + name)};
    }
    std::string line = name + ": " + value;
    raw_list = curl_slist_append(raw_list, line.c_str());
  }
  // No "Expect: 100-continue" round trip for larger bodies.
  raw_list = curl_slist_append(raw_list, "Expect:");
  return std::unique_ptr<curl_slist, SlistDeleter>(raw_list);
}

// One easy handle with the options every request shares: no signals, no redirects, http(s)
// only, the request's headers, and the reply's head collected into `response`.
struct Easy {
  // libcurl keeps raw pointers to the header list, the response and the error buffer. They live
  // together with the handle in one heap object, so their addresses stay valid when prepare
  // returns it.
  std::unique_ptr<CURL, EasyDeleter> handle;
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  Response response;
  char errbuf[CURL_ERROR_SIZE] = {0};
};

common::Result<std::unique_ptr<Easy>, error::SdkError> prepare(const Request& request) {
  auto e = std::make_unique<Easy>();
  e->handle.reset(curl_easy_init());
  if (!e->handle) return common::Err{error::SdkError::construction("could not create an HTTP handle")};
  auto header_list = header_list_of(request.headers);
  if (!header_list) return common::Err{header_list.error()};
  e->headers = std::move(header_list).value();
  CURL* c = e->handle.get();
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, e->errbuf);
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  // Any other scheme in the URL fails in libcurl as an unsupported protocol, which failure_of
  // reports as a construction failure.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A 3xx reply is returned as it is, so the request's headers, which may carry credentials, are
  // not sent on to another address.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, e->headers.get());
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &e->response);
  return e;
}

error::SdkError failure_of(CURLcode rc, const char* errbuf, bool aborted) {
  // libcurl may leave the buffer empty; the general text for the code then stands in.
  std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  switch (rc) {
    // libcurl uses this one code for the connect limit, the total limit and the low-speed limit,
    // so all three become a timeout.
    case CURLE_OPERATION_TIMEDOUT:
      return error::SdkError::timeout();
    case CURLE_WRITE_ERROR:
      return aborted ? error::SdkError::dispatch(kStreamAborted)
                     : error::SdkError::response(kReplyTooLarge);
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return error::SdkError::construction(detail);
    default:
      return error::SdkError::dispatch(detail);
  }
}

class CurlTransport final : public HttpTransport {
 public:
  CurlTransport() {
    // The flag is static, so libcurl's global set-up runs once per process however many transports
    // are made, and before any of them creates a handle.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  common::Result<Response, error::SdkError> send(const Request& request,
                                                 const Timeouts& timeouts) override {
    auto easy = QV_TRY(prepare(request));
    CURL* c = easy->handle.get();
    Response& response = easy->response;
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts.total.count()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &response.body);
    if (request.method == "POST") {
      curl_easy_setopt(c, CURLOPT_POST, 1L);
      // libcurl does not copy this buffer. The body must stay unchanged until curl_easy_perform
      // returns, which holds because the caller's request outlives this call. Giving the size
      // explicitly lets the body contain NUL bytes.
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else if (request.method != "GET") {
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) return common::Err{failure_of(rc, easy->errbuf, false)};
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    return std::move(response);
  }

  common::Result<Response, error::SdkError> get_streamed(const Request& request,
                                                         const StreamLimits& limits,
                                                         const StreamCallbacks& callbacks) override {
    auto easy = QV_TRY(prepare(request));
    CURL* c = easy->handle.get();
    Response& response = easy->response;
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    // For libcurl a total of 0 means no limit, which leaves a long download bounded only by the
    // low-speed rule, when that is set.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
    if (limits.low_speed_bytes > 0) {
      // The transfer is given up when it stays below this many bytes per second for the whole
      // low-speed time.
      curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
      curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_time.count()));
    }
    StreamState state{&response, &callbacks};
    state.easy = c;
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_stream_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &state);

    CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) return common::Err{failure_of(rc, easy->errbuf, state.aborted)};
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    // A reply without a body never reached the body callback: its head is seen here.
    if (!state.head_seen && callbacks.on_head) callbacks.on_head(response.status, response.headers);
    return std::move(response);
  }
};

}  // namespace

// Returns the first of several headers with the same name; the name asked for may be in any case.
std::optional<std::string> Response::header(std::string_view name) const {
  std::string n = to_lower_ascii(name);
  for (const auto& [k, v] : headers) {
    if (k == n) return v;
  }
  return std::nullopt;
}

// Fallback for transports that implement only send: the whole body is fetched first and then
// delivered as a single chunk. The low-speed limits are not applied, and on_head runs only after
// the body has arrived.
common::Result<Response, error::SdkError> HttpTransport::get_streamed(
    const Request& request, const StreamLimits& limits, const StreamCallbacks& callbacks) {
  Request get = request;
  get.method = "GET";
  Timeouts t;
  t.connect = limits.connect;
  // A total of 0 stands for no limit in a stream, so send gets 24 hours (86,400,000 ms) instead of
  // a zero.
  t.total = limits.total.count() > 0 ? limits.total : std::chrono::milliseconds(24 * 3600 * 1000);
  Response r = QV_TRY(send(get, t));
  bool wanted = !callbacks.on_head || callbacks.on_head(r.status, r.headers);
  if (wanted && !r.body.empty() && callbacks.on_chunk && !callbacks.on_chunk(r.body)) {
    return common::Err{error::SdkError::dispatch(kStreamAborted)};
  }
  // Cleared so that, as in the streaming version, the returned response carries only status and
  // headers.
  r.body.clear();
  return r;
}

// One transport shared by the whole process, created at the first call.
std::shared_ptr<HttpTransport> curl_transport() {
  static auto transport = std::make_shared<CurlTransport>();
  return transport;
}

std::string base_url(const char* override_env, std::string fallback) {
  const char* v = std::getenv(override_env);
  if (v == nullptr || *v == '\0') return fallback;
  std::string base = v;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string url_encode(std::string_view value, bool keep_slash) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  // Read as unsigned char because a negative value would break both isalnum and the digit lookup.
  // Each byte is encoded by itself: "é" in UTF-8 is C3 A9 and gives "%C3%A9", and "/" gives "%2F"
  // unless keep_slash is set.
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || (keep_slash && c == '/')) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 0xf]);
    }
  }
  return out;
}

}  // namespace quorvane::aws::http
