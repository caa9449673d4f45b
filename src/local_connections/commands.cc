/*
 * Finds out whether DynamoDB answers at an address, in two stages of rising cost. Both commands
 * check their arguments first and then await probe_dynamodb_endpoint, the range scan once for each
 * port. The probe awaits a bare TCP connect on a strand of its own, and only if that succeeds does
 * it hand a ListTables call to the blocking pool. A failure in either stage becomes false, so the
 * commands' own errors come from their arguments alone.
 */
#include "src/local_connections/commands.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "src/aws/client.h"
#include "src/aws/credentials.h"
#include "src/dynamo/service.h"
#include "src/lib/runtime.h"

namespace quorvane::local_connections::commands {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using dynamo::fill;
using Task = asio::awaitable<lib::CommandResult>;

void diagnostic(const std::string& line) {
  // The newline joins the text before the write, so one fwrite carries the whole line and probes
  // running at once do not split it.
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::string endpoint_url(std::string_view host, std::uint16_t port) {
  return fill(kEndpointUrl, {host, std::to_string(port)});
}

// One connect attempt's objects. They live on one strand, which the deadline's handler
// shares, and are kept alive by that handler until it has run.
struct Connect {
  explicit Connect(const asio::strand<asio::any_io_executor>& s) : resolver(s), socket(s), deadline(s) {}
  tcp::resolver resolver;
  tcp::socket socket;
  asio::steady_timer deadline;
  // Set by the deadline's handler and checked after each wait, because a resolve or connect may
  // already have completed successfully when the deadline cancels it.
  bool expired = false;
};

// One deadline covers the whole attempt: with a bound of 200 ms, a resolve that takes 150 ms
// leaves 50 ms for all the addresses together.
asio::awaitable<bool> connect_on_strand(std::shared_ptr<Connect> c, std::string host, std::uint16_t port,
                                        std::chrono::milliseconds bound) {
  c->deadline.expires_after(bound);
  c->deadline.async_wait([c](boost::system::error_code ec) {
    // An error here means the timer was cancelled because the attempt had ended, so there is
    // nothing left to stop.
    if (ec) return;
    c->expired = true;
    // The deadline may fall during the resolve or during a connect. Cancelling the resolver ends
    // the first wait and closing the socket ends the second.
    c->resolver.cancel();
    boost::system::error_code ignored;
    c->socket.close(ignored);
  });
  boost::system::error_code ec;
  // All addresses, IPv6 ones too when the machine has no outside IPv6 address: "localhost"
  // may resolve to ::1 first while the server listens on 127.0.0.1 only.
  auto found = co_await c->resolver.async_resolve(host, std::to_string(port), tcp::resolver::numeric_service,
                                                  asio::redirect_error(asio::use_awaitable, ec));
  bool connected = false;
  if (!ec && !c->expired) {
    for (const auto& entry : found) {
      // Without this check the loop would reopen the socket that the deadline has just closed and
      // start a connect that nothing bounds any more.
      if (c->expired) break;
      boost::system::error_code step;
      c->socket.open(entry.endpoint().protocol(), step);
      // An address family the machine does not support fails at open; the next address may still
      // work.
      if (step) continue;
      co_await c->socket.async_connect(entry.endpoint(), asio::redirect_error(asio::use_awaitable, step));
      boost::system::error_code ignored;
      if (!step && !c->expired) {
        connected = true;
        c->socket.close(ignored);  // nothing is sent over it
        break;
      }
      // The next address may need another protocol, and opening a socket that is still open fails.
      c->socket.close(ignored);
    }
  }
  // Makes the waiting handler run now, so it lets go of the Connect object instead of holding it
  // until the bound has passed.
  c->deadline.cancel();
  co_return connected;
}

// The ListTables call of a probe, on the blocking pool: nothing, or the client's failure.
std::optional<aws::error::SdkError> verify_list_tables(const std::string& host, std::uint16_t port,
                                                       std::chrono::milliseconds bound) {
  aws::client::ClientOptions options;
  options.operation_timeout = bound;
  options.connect_timeout = bound;
  aws::client::DynamoClient client(endpoint_url(host, port), std::string(kProbeRegion),
                                   aws::credentials::placeholder_credentials(), options);
  nlohmann::json request = nlohmann::json::object();
  // Only success or failure matters to the probe, so one table name is enough.
  request["Limit"] = 1;
  auto reply = client.list_tables(request);
  if (reply) return std::nullopt;
  return std::move(reply).error();
}

Task check_local_endpoint(lib::Invocation inv) {
  auto host = inv.arg<std::string>("host");
  if (!host) co_return common::Err{host.error()};
  auto port = inv.arg<std::uint16_t>("port");
  if (!port) co_return common::Err{port.error()};
  // Zero fits the argument's type but is no port to connect to, so it needs a check of its own.
  if (*port == 0) co_return common::Err{std::string(kPortOutOfRange)};
  auto probe = probe_dynamodb_endpoint(inv.runtime(), *host, *port);
  bool found = co_await std::move(probe);
  co_return lib::ReplyJson(found);
}

Task scan_port_range(lib::Invocation inv) {
  auto host = inv.arg<std::string>("host");
  if (!host) co_return common::Err{host.error()};
  auto start = inv.arg<std::uint16_t>("startPort");
  if (!start) co_return common::Err{start.error()};
  auto end = inv.arg<std::uint16_t>("endPort");
  if (!end) co_return common::Err{end.error()};
  // Runs before the first probe, so a refused range opens no connection.
  if (auto ok = check_scan_range(*start, *end); !ok) co_return common::Err{ok.error()};
  auto scan = scan_ports(inv.runtime(), *host, *start, *end);
  auto found = co_await std::move(scan);
  co_return to_reply(found);
}

}  // namespace

DetectedInstance DetectedInstance::at(std::string host, std::uint16_t port, std::string label) {
  DetectedInstance d;
  // Built before host is moved from on the next line; the other order would lose the host from the
  // endpoint.
  d.endpoint = endpoint_url(host, port);
  d.host = std::move(host);
  d.port = port;
  d.label = std::move(label);
  return d;
}

lib::ReplyJson DetectedInstance::to_reply() const {
  lib::ReplyJson v = lib::ReplyJson::object();
  v["host"] = host;
  v["port"] = port;
  v["label"] = label;
  v["endpoint"] = endpoint;
  return v;
}

lib::ReplyJson to_reply(const std::vector<DetectedInstance>& list) {
  // Starting from an array makes an empty result "[]" rather than null.
  lib::ReplyJson out = lib::ReplyJson::array();
  for (const auto& d : list) out.push_back(d.to_reply());
  return out;
}

std::string to_payload(const std::vector<DetectedInstance>& list) { return common::json::to_string(list); }

std::string range_scan_label(std::uint16_t port) {
  switch (port) {
    case 8000:
      return "DynamoDB Local";
    case 4566:
      return "LocalStack";
    case 4569:
      return "LocalStack (legacy)";
    default:
      return fill("Custom (port {})", {std::to_string(port)});
  }
}

asio::awaitable<bool> tcp_connects(std::string host, std::uint16_t port, std::chrono::milliseconds bound) {
  auto ex = co_await asio::this_coro::executor;
  // The runtime may have several threads. The strand keeps the deadline's handler from touching
  // the socket while the connect coroutine is using it.
  auto strand = asio::make_strand(ex);
  auto c = std::make_shared<Connect>(strand);
  auto job = asio::co_spawn(strand, connect_on_strand(c, std::move(host), port, bound), asio::use_awaitable);
  co_return co_await std::move(job);
}

asio::awaitable<bool> probe_dynamodb_endpoint(lib::Runtime& runtime, std::string host, std::uint16_t port,
                                              ProbeLimits limits) {
  auto connect = tcp_connects(host, port, limits.connect);
  bool reachable = co_await std::move(connect);
  // A closed port ends here, without taking a thread of the blocking pool.
  if (!reachable) co_return false;
  // The job gets its own copy of host, as it runs on another thread and the messages below still
  // need this one.
  auto job = runtime.run_blocking([host, port, bound = limits.verify] { return verify_list_tables(host, port, bound); });
  auto failure = co_await std::move(job);
  if (!failure) co_return true;
  if (failure->kind == aws::error::SdkErrorKind::Timeout) {
    diagnostic(fill(kVerifyTimedOut, {host, std::to_string(port)}));
  } else {
    diagnostic(fill(kVerifyFailed, {host, std::to_string(port), failure->display()}));
  }
  co_return false;
}

common::Status check_scan_range(std::uint16_t start_port, std::uint16_t end_port) {
  if (start_port == 0 || end_port == 0) return common::Err{std::string(kPortOutOfRange)};
  // Must come before the count below, which is unsigned: start 6 and end 5 would give 5 - 6 + 1 =
  // 0 and pass as a small range.
  if (start_port > end_port) {
    return common::Err{fill(kStartAfterEnd, {std::to_string(start_port), std::to_string(end_port)})};
  }
  // Both ends count: 8000 to 8099 is 100 ports and is accepted, 8000 to 8100 is 101 and is
  // refused.
  std::size_t count = static_cast<std::size_t>(end_port) - start_port + 1;
  if (count > kMaxScanPorts) {
    return common::Err{fill(kRangeTooLarge, {std::to_string(count), std::to_string(kMaxScanPorts)})};
  }
  return {};
}

// Uses the default limits and waits for each probe before starting the next, so the time adds up:
// 100 ports that stay silent take about 100 x 200 ms = 20 s. It does not check the range itself;
// callers run check_scan_range first.
asio::awaitable<std::vector<DetectedInstance>> scan_ports(lib::Runtime& runtime, std::string host,
                                                          std::uint16_t start_port, std::uint16_t end_port) {
  std::vector<DetectedInstance> found;
  // Counted in a wider type, so that 65535 is probed and the walk stops there.
  for (std::uint32_t p = start_port; p <= end_port; ++p) {
    auto port = static_cast<std::uint16_t>(p);
    auto probe = probe_dynamodb_endpoint(runtime, host, port);
    bool ok = co_await std::move(probe);
    if (ok) found.push_back(DetectedInstance::at(host, port, range_scan_label(port)));
  }
  co_return found;
}

void register_commands(lib::CommandTable& table) {
  // The names are the ones the page calls, and each handler reads its arguments from the
  // invocation by their camel-case names.
  table.add_async("check_local_endpoint", &check_local_endpoint);
  table.add_async("scan_port_range", &scan_port_range);
}

}  // namespace quorvane::local_connections::commands
