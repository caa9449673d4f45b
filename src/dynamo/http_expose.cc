#include "src/dynamo/http_expose.h"

#include <set>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "engine/database.h"
#include "engine/server/serve.h"
#include "src/dynamo/service.h"

namespace quorvane::dynamo::http_expose {

namespace asio = boost::asio;

std::optional<std::uint16_t> suggest_expose_port(const ActivePorts& active) {
  std::set<std::uint16_t> used;
  for (const auto& [handle, port] : active) used.insert(port);
  for (std::uint16_t i = 0; i < kExposePortCount; ++i) {
    auto port = static_cast<std::uint16_t>(kFirstExposePort + i);
    if (!used.count(port)) return port;
  }
  return std::nullopt;
}

struct LocalHttpServers::Running {
  std::string handle;
  std::uint16_t port = 0;
  std::unique_ptr<tessaloy::server::Serving> serving;

  // The blocking drain waits for the connections to end; it never runs on the thread
  // that happens to drop the last reference, which may be one of the runtime's.
  ~Running() {
    if (serving) std::thread([s = std::move(serving)]() mutable { s.reset(); }).detach();
  }
};

struct LocalHttpServers::Core {
  std::mutex mu;
  bool poisoned = false;
  std::map<std::string, std::shared_ptr<Running>> servers;
  // Stopped servers whose listener may still be open, by handle.
  std::multimap<std::string, std::shared_ptr<Running>> closing;

  // Removes the entry of `handle` and keeps it among the closing ones.
  common::Result<std::shared_ptr<Running>> take(const std::string& handle) {
    std::lock_guard lock(mu);
    if (poisoned) return common::Err{std::string(kHttpLockPoisoned)};
    auto it = servers.find(handle);
    if (it == servers.end()) return std::shared_ptr<Running>();
    auto running = std::move(it->second);
    servers.erase(it);
    closing.emplace(handle, running);
    return running;
  }

  std::vector<std::shared_ptr<Running>> closing_of(const std::string& handle) {
    std::lock_guard lock(mu);
    std::vector<std::shared_ptr<Running>> out;
    auto [b, e] = closing.equal_range(handle);
    for (auto it = b; it != e; ++it) out.push_back(it->second);
    return out;
  }

  void closed(const std::shared_ptr<Running>& running) {
    std::lock_guard lock(mu);
    auto [b, e] = closing.equal_range(running->handle);
    for (auto it = b; it != e; ++it) {
      if (it->second == running) {
        closing.erase(it);
        break;
      }
    }
  }
};

namespace {

// Closes the listener of a server already taken out of the map; the drain follows when
// the last reference goes.
void retire(asio::any_io_executor io, std::shared_ptr<LocalHttpServers::Core> core,
            std::shared_ptr<LocalHttpServers::Running> running) {
  asio::co_spawn(
      io,
      [core = std::move(core), running = std::move(running)]() -> asio::awaitable<void> {
        co_await running->serving->async_stop();
        core->closed(running);
      },
      asio::detached);
}

}  // namespace

// `blocking` is not needed any more: the servers bring their own threads.
LocalHttpServers::LocalHttpServers(asio::any_io_executor io, asio::any_io_executor)
    : io_(std::move(io)), core_(std::make_shared<Core>()) {}

LocalHttpServers::~LocalHttpServers() { stop_all(); }

asio::awaitable<common::Result<std::uint16_t>> LocalHttpServers::start(std::string handle,
                                                                      std::shared_ptr<tessaloy::Database> db,
                                                                      std::uint16_t port) {
  auto old = core_->take(handle);
  if (!old) co_return common::Err{std::move(old).error()};
  if (*old) retire(io_, core_, *old);
  // Bind only once every listener of this handle is closed: the port is then free again.
  for (auto& closing : core_->closing_of(handle)) co_await closing->serving->async_stop();

  auto listener = tessaloy::server::bind_loopback(io_, port);
  if (!listener) co_return common::Err{fill(kPortUnavailable, {std::to_string(port), listener.error()})};
  boost::system::error_code ec;
  auto local = listener->local_endpoint(ec);
  if (ec) co_return common::Err{ec.message()};

  auto running = std::make_shared<Running>();
  running->handle = handle;
  running->port = local.port();
  running->serving = tessaloy::server::serve_on(std::move(*listener), *db);

  bool recorded = false;
  {
    std::lock_guard lock(core_->mu);
    if (core_->poisoned) {
      // Not recordable: stopped below.
    } else if (core_->servers.count(handle)) {
      // A racing start recorded its server first; ours must not run unlisted.
    } else {
      try {
        core_->servers.emplace(handle, running);
        recorded = true;
      } catch (...) {
        core_->poisoned = true;
      }
    }
  }
  if (!recorded) {
    bool poisoned;
    {
      std::lock_guard lock(core_->mu);
      poisoned = core_->poisoned;
    }
    co_await running->serving->async_stop();
    co_return common::Err{poisoned ? std::string(kHttpLockPoisoned) : fill(kStartedMeanwhile, {handle})};
  }
  // Serving that ends by itself takes its own entry away, never a newer server's.
  std::weak_ptr<Core> weak_core = core_;
  std::weak_ptr<Running> weak_running = running;
  auto io = io_;
  running->serving->on_end([weak_core, weak_running, io] {
    auto core = weak_core.lock();
    auto self = weak_running.lock();
    if (!core || !self) return;
    std::lock_guard lock(core->mu);
    auto it = core->servers.find(self->handle);
    if (it != core->servers.end() && it->second == self) core->servers.erase(it);
  });
  co_return running->port;
}

common::Status LocalHttpServers::stop(const std::string& handle) {
  auto running = core_->take(handle);
  if (!running) return common::Err{std::move(running).error()};
  if (*running) retire(io_, core_, std::move(*running));
  return {};
}

ServerStatus LocalHttpServers::status(const std::string& handle) const {
  std::lock_guard lock(core_->mu);
  if (core_->poisoned) return {};
  auto it = core_->servers.find(handle);
  if (it == core_->servers.end()) return {};
  return ServerStatus{true, it->second->port};
}

ActivePorts LocalHttpServers::active_ports() const {
  std::lock_guard lock(core_->mu);
  ActivePorts out;
  if (core_->poisoned) return out;
  for (const auto& [handle, running] : core_->servers) out.emplace_back(handle, running->port);
  return out;
}

void LocalHttpServers::stop_all() {
  std::vector<std::shared_ptr<Running>> all;
  {
    std::lock_guard lock(core_->mu);
    if (core_->poisoned) return;
    for (auto& [handle, running] : core_->servers) {
      core_->closing.emplace(handle, running);
      all.push_back(std::move(running));
    }
    core_->servers.clear();
  }
  for (auto& running : all) retire(io_, core_, std::move(running));
}

void LocalHttpServers::end_serving_for_test(const std::string& handle) {
  std::shared_ptr<Running> running;
  {
    std::lock_guard lock(core_->mu);
    auto it = core_->servers.find(handle);
    if (it != core_->servers.end()) running = it->second;
  }
  if (running) running->serving->end_serving_for_test();
}

}  // namespace quorvane::dynamo::http_expose
