// The local endpoint detector: a background loop that probes a short list of well-known
// local ports, and the ports on which this program serves local databases over HTTP, on
// host "localhost", one after another; then waits 10 s (from the end of the pass) or until
// it is stopped. It keeps the endpoints that answered and sends "local-connections-changed"
// with the whole list whenever the list differs from the last one in length, order or any
// member.
//
//   get_detected_instances {}   -> [DetectedInstance]
//   get_detector_status {}      -> DetectorStatus
//
// Each pass builds its probe set afresh (`build_probe_set`): 8000 and 8001 "DynamoDB
// Local", 4566 "LocalStack", 4569 "LocalStack (legacy)", then every served database as
// "Quorvane sandbox: {name}" (its name from "localDatabases" of store.json, else its handle),
// which relabels a listed port in place instead of adding it again.
//
// Every `start` begins a new loop with a generation of its own and tells the loop before it
// to stop; a superseded loop ends at its next wait and never again touches the list or the
// status, so a second start never makes the detector look stopped while a loop runs.
//
// Thread safety: any thread may call `start` and `stop` (the stop slot is a plain mutex,
// held only there). The list and the status each sit behind an asynchronous mutex, held
// only to copy, compare or update, never across a probe, an emit or a wait, and never both
// at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"
#include "src/dynamo/http_expose.h"
#include "src/lib/dispatcher.h"
#include "src/local_connections/commands.h"

namespace quorvane::lib {
class AppHandle;
}

namespace quorvane::local_connections::detector {

using commands::DetectedInstance;

inline constexpr std::string_view kChangedEvent = "local-connections-changed";
inline constexpr std::string_view kDetectorHost = "localhost";
inline constexpr std::string_view kSandboxLabel = "Quorvane sandbox: {}";
inline constexpr std::string_view kIntervalNotPositive = "the wait between detector passes must be positive";
inline constexpr std::chrono::milliseconds kPassInterval{10000};

struct DetectorStatus {
  bool is_running = false;
  std::optional<std::string> last_scan_at;  // RFC 3339, "+00:00"
  std::uint64_t total_scans = 0;
  std::uint32_t consecutive_errors = 0;
  std::uint64_t detected_count = 0;
  std::optional<std::string> last_error;

  // All six members in order, the absent texts as null.
  lib::ReplyJson to_reply() const;
  bool operator==(const DetectorStatus&) const = default;
};

// One port of a pass and the label an answer there gets.
struct ProbeEntry {
  std::uint16_t port = 0;
  std::string label;
  bool operator==(const ProbeEntry&) const = default;
};

// A local database this program currently serves over HTTP.
struct ServedDatabase {
  std::string handle;  // "localdb:" and the id
  std::uint16_t port = 0;
  std::string name;    // the stored name, else the handle
};

// 8000, 8001 "DynamoDB Local"; 4566 "LocalStack"; 4569 "LocalStack (legacy)".
std::vector<ProbeEntry> fixed_probe_table();

// The fixed entries in order, then each served database in the given order: its label
// replaces the label of the first entry with its port, in place, or is appended.
std::vector<ProbeEntry> build_probe_set(const std::vector<ServedDatabase>& served,
                                        std::vector<ProbeEntry> fixed = fixed_probe_table());

// The names of the stored local databases by handle, and the running servers in the
// registry's order, joined.
std::vector<ServedDatabase> name_served(const dynamo::http_expose::ActivePorts& running,
                                        const std::optional<nlohmann::json>& stored_records);

struct DetectorOptions {
  std::chrono::milliseconds interval = kPassInterval;
  std::vector<ProbeEntry> fixed_ports = fixed_probe_table();
  // The running servers as (handle, port); empty: those of the registry `start` is given.
  std::function<dynamo::http_expose::ActivePorts()> served;
  commands::ProbeLimits limits;
};

class LocalConnectionDetector {
 public:
  // The program's detector: 10 s between passes, the fixed table, the server registry.
  LocalConnectionDetector();
  // Tests' detectors; a wait that is not positive is refused (kIntervalNotPositive).
  static common::Result<std::shared_ptr<LocalConnectionDetector>> with_options(DetectorOptions options);
  ~LocalConnectionDetector();
  LocalConnectionDetector(const LocalConnectionDetector&) = delete;
  LocalConnectionDetector& operator=(const LocalConnectionDetector&) = delete;

  // Starts a new loop on the app's runtime and returns at once; a loop started before is
  // told to stop and ends at its next wait. `servers`: the registry whose running servers
  // are named, when there is one.
  void start(lib::AppHandle& app, std::shared_ptr<dynamo::http_expose::LocalHttpServers> servers = nullptr);
  // Tells the running loop to stop (at its next wait), after which the status reads not
  // running. The program never calls it; the detector's end does.
  void stop();
  // Whether `start` was ever called.
  bool started() const;

  boost::asio::awaitable<std::vector<DetectedInstance>> instances() const;
  boost::asio::awaitable<DetectorStatus> status() const;

  // Loops whose coroutine has not ended yet (a superseded loop counts until its wait).
  int running_loops() const;

  struct Shared;
  struct StopSignal;

 private:
  explicit LocalConnectionDetector(DetectorOptions options);

  std::shared_ptr<Shared> shared_;
  std::mutex slot_mu_;
  std::shared_ptr<StopSignal> slot_;
};

void register_commands(lib::CommandTable& table, LocalConnectionDetector& detector);

}  // namespace quorvane::local_connections::detector
