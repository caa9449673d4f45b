// Threads, accepting and stopping of a Serving (see serve_state.h for the thread layout).
#include "engine/server/serve.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>

#include "engine/server/router.h"
#include "engine/server/serve_state.h"
#include "engine/server/wire_texts.h"

namespace tessaloy::server {

using namespace detail;  // the names the server's own files share

namespace {

constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(20);
constexpr std::size_t kCapSlack = 32;
constexpr auto kCapWait = std::chrono::milliseconds(1);
constexpr int kCapWaits = 100;
// How often a relief thread looks again whether the handler it covers for has ended.
constexpr auto kReliefPoll = std::chrono::milliseconds(1);


thread_local detail::Home* current_home = nullptr;

Response internal_failure() {
  Response res{http::status::internal_server_error, 11};
  res.set(http::field::content_type, kPlainText);
  res.body() = std::string(wire_texts::kInternalFailureText);
  res.prepare_payload();
  Router::add_server_headers(res);
  return res;
}

}  // namespace

namespace detail {

std::int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::atomic<std::size_t>& open_connections() {
  static std::atomic<std::size_t> count{0};
  return count;
}

std::size_t connection_cap_for(std::uint64_t soft) {
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(soft / 2, 16, 8192));
}

Home::Home() : work_(context_.get_executor()) {}

Home::~Home() { join(); }

Home* Home::current() { return current_home; }

void Home::start() {
  thread_ = std::thread([this] {
    current_home = this;
    context_.run();
  });
  relief_ = std::thread([this] { relieve(); });
}

void Home::join() {
  work_.reset();
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard lock(rest_mu_);
    stopping_ = true;
  }
  rest_cv_.notify_all();
  if (relief_.joinable()) relief_.join();
}

void Home::handler_started() {
  // At least 1, so that a running handler never reads as none.
  handler_since_.store(std::max<std::int64_t>(1, steady_now_ns()));
  handlers_.store(handlers_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  // Sequentially consistent with the relief thread's going to sleep (it sets asleep_, then
  // looks at handler_since_): one of the two sees the other, so no handler goes unwatched.
  if (asleep_.load()) {
    std::lock_guard lock(rest_mu_);
    asleep_ = false;
    rest_cv_.notify_one();
  }
}

void Home::handler_ended() { handler_since_.store(0, std::memory_order_release); }

bool Home::rest(std::chrono::nanoseconds for_at_most) {
  std::unique_lock lock(rest_mu_);
  if (for_at_most.count() < 0) {
    asleep_ = true;
    if (handler_since_.load() != 0) {
      asleep_ = false;
      return stopping_;
    }
    rest_cv_.wait(lock, [&] { return !asleep_ || stopping_; });
    asleep_ = false;
  } else {
    rest_cv_.wait_for(lock, for_at_most, [&] { return stopping_.load(); });
  }
  return stopping_;
}

void Home::relieve() {
  using std::chrono::nanoseconds;
  const std::int64_t delay = nanoseconds(kReliefDelay).count();
  const std::uint64_t rest_looks = kReliefRest / kReliefDelay;
  std::uint64_t seen = handlers_.load(std::memory_order_relaxed);
  std::uint64_t quiet_looks = 0;
  nanoseconds wait(-1);  // asleep until the first handler
  while (true) {
    const bool woken = wait.count() < 0;
    if (rest(wait)) break;
    std::int64_t since = handler_since_.load(std::memory_order_acquire);
    std::uint64_t started = handlers_.load(std::memory_order_relaxed);
    // Woken by the first handler after a sleep: that one is watched closely.
    if (woken) {
      seen = started;
      quiet_looks = 0;
    }
    const bool churning = started != seen;
    quiet_looks = since == 0 && !churning ? quiet_looks + 1 : 0;
    seen = started;
    // The first handler after a quiet spell is looked at the moment it turns long: relief
    // begins kReliefDelay into it. While short handlers come and go, a look every
    // kReliefBusyLook is enough: a long one is relieved at the first look that finds it
    // still running, and the wake-ups stay few.
    wait = churning ? kReliefBusyLook : kReliefDelay;
    if (since == 0) {
      if (quiet_looks >= rest_looks) wait = nanoseconds(-1);
      continue;
    }
    std::int64_t ran = steady_now_ns() - since;
    if (ran < delay) {
      if (!churning) wait = nanoseconds(delay - ran);
      continue;
    }
    // The home thread is inside a long handler: serve its other connections meanwhile.
    while (handler_since_.load(std::memory_order_acquire) == since && !stopping_.load() && !context_.stopped())
      context_.run_one_for(kReliefPoll);
  }
}

bool Slots::try_take() {
  std::lock_guard lock(mu_);
  if (free_ == 0) return false;
  --free_;
  return true;
}

bool Slots::take_or_queue(std::function<void()> start) {
  std::lock_guard lock(mu_);
  if (free_ > 0) {
    --free_;
    return true;
  }
  waiting_.push_back(std::move(start));
  return false;
}

void Slots::give_back() {
  std::function<void()> next;
  {
    std::lock_guard lock(mu_);
    if (waiting_.empty()) {
      ++free_;
      return;
    }
    next = std::move(waiting_.front());
    waiting_.pop_front();
  }
  next();  // the slot passes to the waiter
}

}  // namespace detail

namespace {

std::size_t derived_connection_cap() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return connection_cap_for(1024);
  return connection_cap_for(limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : limit.rlim_cur);
}

}  // namespace

Serving::State::State(RequestHandler h, HeadScreen sc, InlinePredicate il, const ServeOptions& options)
    : homes([&, thread_count = std::max(1u, options.threads)] {
        std::vector<std::unique_ptr<detail::Home>> v;
        for (unsigned i = 0; i < thread_count; ++i) v.push_back(std::make_unique<detail::Home>());
        return v;
      }()),
      accept_strand(asio::make_strand(homes.front()->context())),
      acceptor(homes.front()->context()),
      handler(std::move(h)),
      screen(std::move(sc)),
      inline_ok(std::move(il)),
      slots(std::max(1u, options.threads)),
      head_timeout(options.head_timeout),
      io_timeout(options.io_timeout),
      idle_timeout(options.idle_timeout),
      stop_grace(options.stop_grace),
      connection_cap(options.max_connections ? options.max_connections : derived_connection_cap()),
      sweep_timer(accept_strand) {}

void Serving::State::finished() {
  std::lock_guard lock(mu);
  if (--live == 0) cv.notify_all();
}

bool Serving::State::enter_idle(const std::shared_ptr<Connection>& c) {
  std::lock_guard lock(mu);
  if (stopping) return false;
  c->idle = true;
  c->idle_since = steady_now_ns();
  return true;
}

void Serving::State::leave_idle(const std::shared_ptr<Connection>& c) {
  std::lock_guard lock(mu);
  c->idle = false;
}

bool Serving::State::is_stopping() {
  std::lock_guard lock(mu);
  return stopping;
}

detail::Home& Serving::State::next_home_for_connection() {
  return *homes[next_home.fetch_add(1, std::memory_order_relaxed) % homes.size()];
}

Response Serving::State::call_handler(const Request& request) {
  detail::Home* home = detail::Home::current();
  if (home) home->handler_started();
  Response res;
  try {
    res = handler(request);
  } catch (...) {
    res = internal_failure();
  }
  if (home) home->handler_ended();
  return res;
}

void Serving::State::close_soon(const std::shared_ptr<Connection>& c) {
  asio::post(c->socket.get_executor(), [c] {
    error_code ec;
    c->socket.shutdown(tcp::socket::shutdown_both, ec);
    c->socket.close(ec);
  });
}

void Serving::State::sweep() {
  const std::int64_t now = steady_now_ns();
  std::lock_guard lock(mu);
  for (const auto& c : connections) {
    std::int64_t due = c->deadline.load(std::memory_order_relaxed);
    // A running handler has no deadline, not even a stop's: requests in progress finish.
    if (stopping && due != kNoDeadline) due = std::min(due, stop_deadline);
    if (due > now || c->evicted) continue;
    c->evicted = true;
    close_soon(c);
  }
}

awaitable<void> Serving::State::sweep_loop() {
  auto self = shared_from_this();
  using std::chrono::nanoseconds;
  // A few looks per time-out: a connection closes within about a quarter of its time-out
  // after its deadline.
  const nanoseconds shortest = std::min({head_timeout, io_timeout, idle_timeout});
  const nanoseconds every = std::clamp<nanoseconds>(shortest / 4, std::chrono::milliseconds(5),
                                                    std::chrono::milliseconds(500));
  const nanoseconds while_stopping = std::clamp<nanoseconds>(std::min(every, stop_grace / 4),
                                                             std::chrono::milliseconds(5), every);
  while (true) {
    bool now_stopping;
    {
      std::lock_guard lock(mu);
      if (sweep_ended) break;
      now_stopping = stopping;
    }
    sweep_timer.expires_after(now_stopping ? while_stopping : every);
    auto [ec] = co_await sweep_timer.async_wait(kAwait);
    (void)ec;  // cancelled by a stop (sweep at once) or by the join (ends the loop)
    sweep();
  }
}

bool Serving::State::make_room() {
  std::lock_guard lock(mu);
  std::shared_ptr<Connection> oldest;
  for (const auto& c : connections) {
    if (!c->idle || c->evicted) continue;
    if (!oldest || c->idle_since < oldest->idle_since) oldest = c;
  }
  if (!oldest) return false;
  oldest->evicted = true;
  close_soon(oldest);
  return true;
}

awaitable<void> Serving::State::accept_loop() {
  auto self = shared_from_this();
  while (true) {
    detail::Home& home = next_home_for_connection();
    auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(home.context()), kAwait);
    {
      std::lock_guard lock(mu);
      if (stopping || ended_for_test) break;
    }
    if (ec) {
      // Out of descriptors and the like: try again shortly rather than give up serving.
      asio::steady_timer delay(accept_strand);
      delay.expires_after(kAcceptRetryDelay);
      co_await delay.async_wait(kAwait);
      continue;
    }
    // Processes the program starts later must not inherit the connection either: a child
    // holding it open would keep the client waiting for an end of stream.
    ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
    // At the cap, the longest idle connection makes room; without one, the new connection
    // is closed. Closes on their way still count: past kCapSlack of them, accepting waits
    // a little for them to end, so that a burst never outruns them.
    if (open_connections().load(std::memory_order_relaxed) >= connection_cap) {
      if (!make_room()) {
        error_code ignored;
        socket.close(ignored);
        continue;
      }
      asio::steady_timer pause(accept_strand);
      for (int i = 0; i < kCapWaits && open_connections().load(std::memory_order_relaxed) >= connection_cap + kCapSlack;
           ++i) {
        pause.expires_after(kCapWait);
        co_await pause.async_wait(kAwait);
      }
    }
    auto c = std::make_shared<Connection>(std::move(socket), home.context());
    c->deadline_in(head_timeout);
    {
      std::lock_guard lock(mu);
      if (stopping) break;
      ++live;
      connections.insert(c);
    }
    open_connections().fetch_add(1, std::memory_order_relaxed);
    asio::co_spawn(c->socket.get_executor(), session(c), asio::detached);
  }
  error_code ignored;
  acceptor.close(ignored);
  std::function<void()> notify;
  {
    std::lock_guard lock(mu);
    accept_ended = true;
    notify = std::move(on_end);
  }
  if (notify) notify();
  finished();
}

common::Result<tcp::acceptor, std::string> bind_loopback(asio::any_io_executor io, uint16_t port) {
  tcp::acceptor acceptor(io);
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  error_code ec;
  if (acceptor.open(endpoint.protocol(), ec); ec) return common::Err{ec.message()};
  // Processes the program starts later (the web view's helpers) must not inherit the
  // listening socket: it would keep the port taken after the server closes it.
  if (::fcntl(acceptor.native_handle(), F_SETFD, FD_CLOEXEC) != 0) return common::Err{std::string(std::strerror(errno))};
  if (acceptor.set_option(tcp::acceptor::reuse_address(true), ec); ec) return common::Err{ec.message()};
  if (acceptor.bind(endpoint, ec); ec) return common::Err{ec.message()};
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) return common::Err{ec.message()};
  return acceptor;
}

std::unique_ptr<Serving> serve_on(tcp::acceptor listener, Database db, ServeOptions options) {
  auto router = std::make_shared<const Router>(build_router(std::move(db)));
  return serve_handler_on(
      std::move(listener), [router](const Request& r) { return router->handle(r); },
      [router](const Request& head) { return router->screen(head); },
      [](const Request& r) { return !Router::needs_worker(r); }, options);
}

std::unique_ptr<Serving> serve_handler_on(tcp::acceptor listener, RequestHandler handler, HeadScreen screen,
                                          InlinePredicate inline_ok, ServeOptions options) {
  auto state = std::make_shared<Serving::State>(std::move(handler), std::move(screen), std::move(inline_ok), options);
  error_code ec;
  auto local = listener.local_endpoint(ec);
  state->port = ec ? 0 : local.port();
  // The listening socket moves to the first home's reactor, so that accepting never goes
  // through the caller's runtime.
  bool moved = false;
  if (!ec) {
    auto protocol = local.protocol();
    auto fd = listener.release(ec);
    if (!ec) {
      state->acceptor.assign(protocol, fd, ec);
      if (ec) {
        ::close(fd);
      } else {
        moved = true;
      }
    }
  }
  if (!moved && listener.is_open()) state->acceptor = std::move(listener);
  state->live = 1;
  asio::co_spawn(state->accept_strand, state->accept_loop(), asio::detached);
  asio::co_spawn(state->accept_strand, state->sweep_loop(), asio::detached);
  for (auto& home : state->homes) home->start();
  return std::make_unique<Serving>(state);
}

std::unique_ptr<Serving> serve_on(tcp::acceptor listener, Database db, asio::any_io_executor, asio::any_io_executor) {
  return serve_on(std::move(listener), std::move(db), ServeOptions{});
}

std::unique_ptr<Serving> serve_handler_on(tcp::acceptor listener, RequestHandler handler, HeadScreen screen,
                                          InlinePredicate inline_ok, asio::any_io_executor, asio::any_io_executor) {
  return serve_handler_on(std::move(listener), std::move(handler), std::move(screen), std::move(inline_ok),
                          ServeOptions{});
}

Serving::~Serving() { stop(); }

uint16_t Serving::port() const { return state_->port; }

void Serving::State::begin_stop() {
  std::lock_guard lock(mu);
  if (stopping) return;
  stopping = true;
  stop_deadline = steady_now_ns() + stop_grace.count();
  for (const auto& c : connections) {
    if (!c->idle || c->evicted) continue;
    c->evicted = true;
    close_soon(c);
  }
  // The sweeper looks at once and then more often, so that the grace is kept.
  asio::post(accept_strand, [self = shared_from_this()] { self->sweep_timer.cancel(); });
}

// Closes the listener on the accept strand, where the accept loop uses it, and comes back.
awaitable<void> Serving::State::close_listener() {
  auto home = co_await asio::this_coro::executor;
  co_await asio::dispatch(asio::bind_executor(accept_strand, use_awaitable));
  error_code ec;
  acceptor.close(ec);
  co_await asio::post(asio::bind_executor(home, use_awaitable));
}

void Serving::stop() {
  auto s = state_;
  s->begin_stop();
  asio::post(s->accept_strand, [s] {
    error_code ec;
    s->acceptor.close(ec);
  });
  s->join();
}

void Serving::State::join() {
  std::call_once(joined, [this] {
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return live == 0; });
      sweep_ended = true;
    }
    asio::post(accept_strand, [this] { sweep_timer.cancel(); });
    // Nothing is left but handlers already posted (closes of idle sockets): the homes run
    // them and their threads return.
    for (auto& home : homes) home->join();
  });
}

awaitable<void> Serving::async_stop() {
  auto s = state_;
  s->begin_stop();
  co_await s->close_listener();
}

void Serving::on_end(std::function<void()> fn) {
  {
    std::lock_guard lock(state_->mu);
    if (!state_->accept_ended) {
      state_->on_end = std::move(fn);
      return;
    }
  }
  fn();
}

void Serving::end_serving_for_test() {
  auto s = state_;
  {
    std::lock_guard lock(s->mu);
    s->ended_for_test = true;
  }
  asio::post(s->accept_strand, [s] {
    error_code ec;
    s->acceptor.close(ec);
  });
}

struct ServeRuntime::Threads {
  explicit Threads(unsigned blocking_threads) : work(io.get_executor()), blocking(blocking_threads) {}
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  asio::thread_pool blocking;
  std::vector<std::thread> threads;
};

ServeRuntime::ServeRuntime(unsigned io_threads, unsigned blocking_threads)
    : threads_(std::make_unique<Threads>(blocking_threads == 0 ? 1 : blocking_threads)) {
  if (io_threads == 0) io_threads = 1;
  for (unsigned i = 0; i < io_threads; ++i) threads_->threads.emplace_back([this] { threads_->io.run(); });
}

ServeRuntime::~ServeRuntime() { shutdown(); }

asio::any_io_executor ServeRuntime::io() { return threads_->io.get_executor(); }

asio::any_io_executor ServeRuntime::blocking() { return threads_->blocking.get_executor(); }

void ServeRuntime::shutdown() {
  if (down_) return;
  down_ = true;
  threads_->work.reset();
  threads_->io.stop();
  for (auto& t : threads_->threads) t.join();
  threads_->blocking.stop();
  threads_->blocking.join();
}

}  // namespace tessaloy::server
