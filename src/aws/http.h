// The HTTP transport under our cloud client: one request in, one reply or one failure out.
// Behind an interface so tests can point the client at a stub on 127.0.0.1.
//
// The libcurl transport uses a fresh easy handle per request, sets CURLOPT_NOSIGNAL and the
// connect and total time-outs, and otherwise keeps libcurl's defaults: the system CA store
// and the proxy environment variables (http_proxy, HTTPS_PROXY, NO_PROXY, ...) apply.
// Thread safety: `send` may be called from several threads at once.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "src/aws/error.h"

namespace quorvane::aws::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;  // "GET" or "POST"
  std::string url;
  Headers headers;
  std::string body;
};

struct Response {
  long status = 0;
  Headers headers;  // names in lower case, in arrival order
  std::string body;

  // First value of a header, by case-insensitive name.
  std::optional<std::string> header(std::string_view name) const;
};

struct Timeouts {
  std::chrono::milliseconds connect{3100};
  std::chrono::milliseconds total{30000};
};

// Limits of a streamed GET. A zero `total` sets no overall limit; the transfer is then ended
// only when it stays below `low_speed_bytes` per second for `low_speed_time`.
struct StreamLimits {
  std::chrono::milliseconds connect{10000};
  std::chrono::milliseconds total{0};
  long low_speed_bytes = 0;  // 0: no speed floor
  std::chrono::seconds low_speed_time{0};
};

// Callbacks of a streamed GET. `on_head` sees the status and headers before any body byte
// and answers whether the body is wanted (false: the body is skipped, the reply still
// returned). `on_chunk` receives every piece of the body as it arrives; answering false
// aborts the transfer, which then fails with a DispatchFailure naming the abort.
struct StreamCallbacks {
  std::function<bool(long status, const Headers& headers)> on_head;
  std::function<bool(std::string_view chunk)> on_chunk;
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Any HTTP status is a reply; only transport failures are errors (Timeout,
  // DispatchFailure, ConstructionFailure for a URL libcurl refuses).
  virtual common::Result<Response, error::SdkError> send(const Request& request,
                                                         const Timeouts& timeouts) = 0;

  // A GET whose body is handed to `callbacks` piece by piece instead of being held; the
  // reply carries status and headers, its body stays empty. The default reads the whole
  // body through `send` and hands it on as one piece.
  virtual common::Result<Response, error::SdkError> get_streamed(const Request& request,
                                                                 const StreamLimits& limits,
                                                                 const StreamCallbacks& callbacks);
};

// The process-wide libcurl transport (stateless; shared).
std::shared_ptr<HttpTransport> curl_transport();

// The environment's `override_env` (trailing slashes removed) when set and not empty, else
// `fallback`: how tests point a service at a loopback stub.
std::string base_url(const char* override_env, std::string fallback);

// Percent-encodes a query parameter value: every byte but letters, digits and "-_.~" (and,
// with `keep_slash`, "/" for a path) as %XX in upper-case hex.
std::string url_encode(std::string_view value, bool keep_slash = false);

}  // namespace quorvane::aws::http
