#include "src/local_connections/detector.h"

#include <map>
#include <utility>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/time/rfc3339.h"
#include "src/commands/local_db/local_db.h"
#include "src/commands/storage/state_store.h"
#include "src/dynamo/service.h"
#include "src/lib/app_handle.h"
#include "src/lib/async_mutex.h"
#include "src/lib/kv_store.h"
#include "src/lib/runtime.h"

namespace quorvane::local_connections::detector {

namespace asio = boost::asio;
using dynamo::http_expose::ActivePorts;
using dynamo::http_expose::LocalHttpServers;

// What the detector and its loops share; a loop keeps it alive after the detector is gone.
struct LocalConnectionDetector::Shared {
  explicit Shared(DetectorOptions o) : options(std::move(o)) {}

  const DetectorOptions options;
  // The generation of the newest loop; a loop whose own differs has been superseded.
  std::atomic<std::uint64_t> generation{0};
  std::atomic<int> loops{0};

  mutable lib::AsyncMutex list_mu;
  std::vector<DetectedInstance> instances;
  mutable lib::AsyncMutex status_mu;
  DetectorStatus status;

  bool current(std::uint64_t g) const { return generation.load() == g; }
};

// The stop signal of one loop: a flag that only ever turns true, and the loop's wake-up
// channel, which the flag's setter and the loop's own timer both send into, so the wait
// watches both with no priority between them. The channel belongs to the loop's coroutine
// (it is an I/O object of the runtime and must not outlive it); it is reachable here only
// while that coroutine lives, and only under the mutex.
struct LocalConnectionDetector::StopSignal {
  using Wake = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  void set() {
    std::lock_guard lock(mu);
    stopped = true;
    if (wake != nullptr) wake->try_send(boost::system::error_code{});
  }
  void tick() {
    std::lock_guard lock(mu);
    if (wake != nullptr) wake->try_send(boost::system::error_code{});
  }
  bool is_set() {
    std::lock_guard lock(mu);
    return stopped;
  }

  std::mutex mu;
  bool stopped = false;
  Wake* wake = nullptr;
};

namespace {

using Shared = LocalConnectionDetector::Shared;
using StopSignal = LocalConnectionDetector::StopSignal;
using Task = asio::awaitable<lib::CommandResult>;

// Makes the loop's channel reachable by the signal while the loop's coroutine lives.
class WakeRegistration {
 public:
  WakeRegistration(StopSignal& s, StopSignal::Wake* wake) : s_(s) {
    std::lock_guard lock(s_.mu);
    s_.wake = wake;
  }
  ~WakeRegistration() {
    std::lock_guard lock(s_.mu);
    s_.wake = nullptr;
  }
  WakeRegistration(const WakeRegistration&) = delete;
  WakeRegistration& operator=(const WakeRegistration&) = delete;

 private:
  StopSignal& s_;
};

// Waits `interval` or until the stop flag is set, whichever comes first; true when stopped.
// Every wait is a real timer wait: the loop never spins.
asio::awaitable<bool> wait_or_stop(std::shared_ptr<StopSignal> stop, StopSignal::Wake& wake,
                                   std::chrono::milliseconds interval) {
  if (stop->is_set()) co_return true;
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex, interval);
  // Through the signal, never straight to the channel: a tick that fires after the loop
  // ended finds no channel.
  timer.async_wait([stop](boost::system::error_code ec) {
    if (!ec) stop->tick();
  });
  boost::system::error_code ec;
  auto receive = wake.async_receive(asio::redirect_error(asio::use_awaitable, ec));
  co_await std::move(receive);
  timer.cancel();
  co_return stop->is_set();
}

// What a loop uses of the application, owned by the loop: the loop may outlive the
// application's services (a pass in progress when they go), so it never reaches them
// through the registry, only through what it took at its start.
struct LoopContext {
  std::shared_ptr<const lib::AppHandle> app;  // a copy: shell, runtime and data directory
  std::shared_ptr<LocalHttpServers> servers;  // the registry, when there is one
};

ActivePorts running_servers(const LoopContext& ctx, const DetectorOptions& options) {
  if (options.served) return options.served();
  if (ctx.servers) return ctx.servers->active_ports();
  return {};
}

// The served databases with their names; the store is released before anything is probed.
// A store that cannot be opened only costs the names. The store is the process's one
// in-memory store of the file, as every other opener gets it.
std::vector<ServedDatabase> served_databases(const LoopContext& ctx, const DetectorOptions& options) {
  std::optional<nlohmann::json> records;
  if (auto dir = ctx.app->app_data_dir()) {
    if (auto store = lib::KvStore::open(*dir / lib::kStoreFileName)) {
      records = (*store)->get(std::string(lib::kLocalDatabasesKey));
    }
  }
  return name_served(running_servers(ctx, options), records);
}

// One pass: probes the set in order and, when the result differs from the kept list,
// replaces it and sends the event; then counts the pass. A superseded loop's result is
// dropped: the newer loop owns the list and the status.
asio::awaitable<void> run_pass(const LoopContext& ctx, std::shared_ptr<Shared> shared, std::uint64_t generation) {
  lib::Runtime& rt = ctx.app->runtime();
  const DetectorOptions& options = shared->options;
  auto lookup = rt.run_blocking([&ctx, &options] { return served_databases(ctx, options); });
  std::vector<ServedDatabase> served = co_await std::move(lookup);

  std::vector<DetectedInstance> found;
  for (const ProbeEntry& entry : build_probe_set(served, options.fixed_ports)) {
    auto probe = commands::probe_dynamodb_endpoint(rt, std::string(kDetectorHost), entry.port, options.limits);
    bool answered = co_await std::move(probe);
    if (answered) found.push_back(DetectedInstance::at(std::string(kDetectorHost), entry.port, entry.label));
  }

  bool changed = false;
  {
    auto locking = shared->list_mu.lock();
    auto held = co_await std::move(locking);
    if (!shared->current(generation)) co_return;
    if (shared->instances != found) {
      shared->instances = found;
      changed = true;
    }
  }
  // A failed emit is not retried: the list is already replaced.
  if (changed) ctx.app->emit(std::string(kChangedEvent), commands::to_payload(found));

  auto locking = shared->status_mu.lock();
  auto held = co_await std::move(locking);
  if (!shared->current(generation)) co_return;
  DetectorStatus& s = shared->status;
  s.total_scans += 1;
  s.consecutive_errors = 0;
  s.detected_count = found.size();
  s.last_scan_at = common::time::format_rfc3339_offset(std::chrono::system_clock::now());
  s.last_error.reset();
}

// Sets isRunning, unless a newer loop owns the status.
asio::awaitable<void> mark_running(std::shared_ptr<Shared> shared, std::uint64_t generation, bool running) {
  auto locking = shared->status_mu.lock();
  auto held = co_await std::move(locking);
  if (shared->current(generation)) shared->status.is_running = running;
}

struct LoopCount {
  explicit LoopCount(std::atomic<int>& n) : n_(n) { ++n_; }
  ~LoopCount() { --n_; }
  std::atomic<int>& n_;
};

asio::awaitable<void> run_detection_loop(LoopContext ctx, std::shared_ptr<Shared> shared,
                                         std::shared_ptr<StopSignal> stop, std::uint64_t generation) {
  LoopCount counted(shared->loops);
  auto ex = co_await asio::this_coro::executor;
  // Room for one tick and the stop: each wait consumes one, and a stop ends the loop.
  StopSignal::Wake wake(ex, 2);
  WakeRegistration registered(*stop, &wake);
  auto begin = mark_running(shared, generation, true);
  co_await std::move(begin);
  for (;;) {
    auto pass = run_pass(ctx, shared, generation);
    co_await std::move(pass);
    auto wait = wait_or_stop(stop, wake, shared->options.interval);
    bool stopped = co_await std::move(wait);
    if (stopped) break;
  }
  auto end = mark_running(shared, generation, false);
  co_await std::move(end);
}

Task get_detected_instances(lib::Invocation inv) {
  auto d = inv.service<LocalConnectionDetector>();
  if (!d) co_return common::Err{d.error()};
  auto copy = (*d)->instances();
  auto list = co_await std::move(copy);
  co_return commands::to_reply(list);
}

Task get_detector_status(lib::Invocation inv) {
  auto d = inv.service<LocalConnectionDetector>();
  if (!d) co_return common::Err{d.error()};
  auto copy = (*d)->status();
  auto status = co_await std::move(copy);
  co_return status.to_reply();
}

}  // namespace

lib::ReplyJson DetectorStatus::to_reply() const {
  lib::ReplyJson v = lib::ReplyJson::object();
  v["isRunning"] = is_running;
  v["lastScanAt"] = last_scan_at ? lib::ReplyJson(*last_scan_at) : lib::ReplyJson(nullptr);
  v["totalScans"] = total_scans;
  v["consecutiveErrors"] = consecutive_errors;
  v["detectedCount"] = detected_count;
  v["lastError"] = last_error ? lib::ReplyJson(*last_error) : lib::ReplyJson(nullptr);
  return v;
}

std::vector<ProbeEntry> fixed_probe_table() {
  return {{8000, "DynamoDB Local"}, {8001, "DynamoDB Local"}, {4566, "LocalStack"}, {4569, "LocalStack (legacy)"}};
}

std::vector<ProbeEntry> build_probe_set(const std::vector<ServedDatabase>& served, std::vector<ProbeEntry> fixed) {
  std::vector<ProbeEntry> set = std::move(fixed);
  for (const auto& db : served) {
    std::string label = dynamo::fill(kSandboxLabel, {db.name});
    bool replaced = false;
    for (auto& entry : set) {
      if (entry.port == db.port) {
        entry.label = label;
        replaced = true;
        break;
      }
    }
    if (!replaced) set.push_back({db.port, std::move(label)});
  }
  return set;
}

std::vector<ServedDatabase> name_served(const ActivePorts& running, const std::optional<nlohmann::json>& stored_records) {
  std::map<std::string, std::string> names;
  for (auto& r : quorvane::commands::local_db::records_from_store(stored_records)) {
    names.insert_or_assign(quorvane::commands::local_db::handle_of(r.id), std::move(r.name));
  }
  std::vector<ServedDatabase> out;
  out.reserve(running.size());
  for (const auto& [handle, port] : running) {
    auto it = names.find(handle);
    out.push_back({handle, port, it == names.end() ? handle : it->second});
  }
  return out;
}

LocalConnectionDetector::LocalConnectionDetector() : LocalConnectionDetector(DetectorOptions{}) {}

LocalConnectionDetector::LocalConnectionDetector(DetectorOptions options)
    : shared_(std::make_shared<Shared>(std::move(options))) {}

common::Result<std::shared_ptr<LocalConnectionDetector>> LocalConnectionDetector::with_options(
    DetectorOptions options) {
  if (options.interval.count() <= 0) return common::Err{std::string(kIntervalNotPositive)};
  return std::shared_ptr<LocalConnectionDetector>(new LocalConnectionDetector(std::move(options)));
}

LocalConnectionDetector::~LocalConnectionDetector() {
  // The loop may still be in a pass: from now on it counts as superseded, so it neither
  // emits nor touches the list again, and it ends at its wait.
  ++shared_->generation;
  stop();
}

void LocalConnectionDetector::start(lib::AppHandle& app) {
  auto signal = std::make_shared<StopSignal>();
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(slot_mu_);
    // The new generation is in place before the old loop can see its stop, so the old
    // loop never mistakes itself for the current one.
    generation = ++shared_->generation;
    if (slot_) slot_->set();
    slot_ = signal;
  }
  LoopContext ctx{std::make_shared<const lib::AppHandle>(app), app.services().shared<LocalHttpServers>()};
  app.runtime().spawn([ctx, shared = shared_, signal, generation]() {
    return run_detection_loop(ctx, shared, signal, generation);
  });
}

void LocalConnectionDetector::stop() {
  std::lock_guard lock(slot_mu_);
  if (slot_) slot_->set();
  slot_.reset();
}

bool LocalConnectionDetector::started() const { return shared_->generation.load() > 0; }

asio::awaitable<std::vector<DetectedInstance>> LocalConnectionDetector::instances() const {
  auto locking = shared_->list_mu.lock();
  auto held = co_await std::move(locking);
  co_return shared_->instances;
}

asio::awaitable<DetectorStatus> LocalConnectionDetector::status() const {
  auto locking = shared_->status_mu.lock();
  auto held = co_await std::move(locking);
  co_return shared_->status;
}

int LocalConnectionDetector::running_loops() const { return shared_->loops.load(); }

void register_commands(lib::CommandTable& table) {
  table.add_async("get_detected_instances", &get_detected_instances);
  table.add_async("get_detector_status", &get_detector_status);
}

}  // namespace quorvane::local_connections::detector
