// ClientOptions: how a DynamoDB client talks to its endpoint (transport, time-outs,
// retries, clock). Apart from client.h so that the many headers that only carry options
// (default arguments, context members) do not parse the client and the JSON library.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quorvane::aws::http {
class HttpTransport;
}

namespace quorvane::aws::client {

struct ClientOptions {
  std::shared_ptr<http::HttpTransport> transport;  // empty: libcurl
  std::chrono::milliseconds connect_timeout{3100};
  std::chrono::milliseconds attempt_timeout{30000};            // one attempt, end to end
  std::optional<std::chrono::milliseconds> operation_timeout;  // all attempts and waits
  int max_attempts = 3;
  std::chrono::milliseconds retry_base_delay{50};
  std::function<std::chrono::system_clock::time_point()> now;  // empty: the system clock
};

}  // namespace quorvane::aws::client
