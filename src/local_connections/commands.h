// Whether a host and port serve a DynamoDB-compatible API, and the two commands built on it:
//
//   check_local_endpoint {host, port}                -> true | false
//   scan_port_range {host, startPort, endPort}       -> [DetectedInstance]   (port order)
//
// A probe first opens a TCP connection (200 ms, name resolution included, every resolved
// address tried in turn) and closes it at once, silently giving up when nothing answers;
// only then does it send a real ListTables {"Limit":1} through a client built for this
// probe alone ("http://{host}:{port}", "us-east-1", the placeholder keys), bounded to 2 s
// with its retries, on the blocking pool. Any successful reply counts; a time-out or a
// failed call writes one "[local-connections] ..." line to standard error. The host is used
// exactly as given. Nothing found is kept.
//
// Thread safety: probes share nothing and take no lock; any number may run at once, each
// from a coroutine on the runtime.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/json/record.h"
#include "common/result.h"
#include "src/lib/dispatcher.h"

namespace quorvane::lib {
class Runtime;  // the probes take it by reference; commands.cc includes its header
}

namespace quorvane::local_connections::commands {

inline constexpr std::string_view kPortOutOfRange = "Port must be between 1 and 65535";
inline constexpr std::string_view kStartAfterEnd = "start_port ({}) must be <= end_port ({})";
inline constexpr std::string_view kRangeTooLarge = "Port range too large ({} ports). Maximum is {} ports.";
inline constexpr std::string_view kVerifyTimedOut = "[local-connections] DynamoDB verify timed out for {}:{}";
inline constexpr std::string_view kVerifyFailed = "[local-connections] DynamoDB verify failed for {}:{} \u2014 {}";
inline constexpr std::string_view kEndpointUrl = "http://{}:{}";
inline constexpr std::string_view kProbeRegion = "us-east-1";

inline constexpr std::size_t kMaxScanPorts = 100;

// One endpoint that answered a probe.
struct DetectedInstance {
  std::string host;
  std::uint16_t port = 0;
  std::string label;
  std::string endpoint;

  static constexpr std::string_view json_name = "DetectedInstance";
  static constexpr auto json_fields() {
    return common::json::fields(common::json::field("host", &DetectedInstance::host),
                           common::json::field("port", &DetectedInstance::port),
                           common::json::field("label", &DetectedInstance::label),
                           common::json::field("endpoint", &DetectedInstance::endpoint));
  }
  bool operator==(const DetectedInstance&) const = default;

  // The instance for host and port: endpoint "http://{host}:{port}".
  static DetectedInstance at(std::string host, std::uint16_t port, std::string label);
  lib::ReplyJson to_reply() const;
};

lib::ReplyJson to_reply(const std::vector<DetectedInstance>& list);
// The list as the JSON array text of an event payload.
std::string to_payload(const std::vector<DetectedInstance>& list);

// The range scan's labels: 8000 "DynamoDB Local", 4566 "LocalStack", 4569 "LocalStack
// (legacy)", any other "Custom (port {})".
std::string range_scan_label(std::uint16_t port);

// The bounds of one probe.
struct ProbeLimits {
  std::chrono::milliseconds connect{200};
  std::chrono::milliseconds verify{2000};
};

// True when "{host}:{port}" accepts a TCP connection within the bound, name resolution
// included; every resolved address is tried in order. Never logs.
boost::asio::awaitable<bool> tcp_connects(std::string host, std::uint16_t port,
                                          std::chrono::milliseconds bound);

// The whole probe; never fails.
boost::asio::awaitable<bool> probe_dynamodb_endpoint(lib::Runtime& runtime, std::string host,
                                                     std::uint16_t port, ProbeLimits limits = {});

// The scan's refusals, in order: a port 0, start after end, more than 100 ports.
common::Status check_scan_range(std::uint16_t start_port, std::uint16_t end_port);
// Probes start..end (both included, 65535 without wrapping) one after another.
boost::asio::awaitable<std::vector<DetectedInstance>> scan_ports(lib::Runtime& runtime, std::string host,
                                                                 std::uint16_t start_port,
                                                                 std::uint16_t end_port);

void register_commands(lib::CommandTable& table);

}  // namespace quorvane::local_connections::commands
