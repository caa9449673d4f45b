// The inside of a Serving, shared by serve.cc (threads, accepting, stopping), serve_session.cc
// (a connection's coroutine), serve_http1.cc and serve_http2.cc (the two connection kinds).
// Not a public header.
//
// Threads. A server has `threads` home threads, each running an io_context of its own; a
// connection lives on one home (round robin), so the thread that reads its request also runs
// the handler and writes the answer, and no other thread is woken for it. A handler that
// takes long would stall the other connections of its home, so every home has a relief
// thread that watches it: the home notes when each handler starts and ends (plain stores,
// no system call). The relief thread looks at the first handler after a quiet spell when it
// turns kReliefDelay old, and every kReliefBusyLook while short handlers come and go. Once a
// handler has run that long the relief thread runs the home's io_context too, until that
// handler is done: the other connections of the home go on being read and answered. A home
// without handlers for kReliefRest sends its relief thread to sleep; the next handler wakes
// it. (Home threads that polled their reactor a while before sleeping measured no gain at
// 16 connections and a worse p99 at one on a shared machine: a polling thread loses the
// quick wake-up the scheduler gives a sleeping one.)
//
// Handler slots bound what one server takes: at most `threads` handlers run at once, relief
// or not. A connection that finds none free waits for one without holding a thread.
//
// Time-outs. Each connection carries a deadline (steady-clock nanoseconds) that its coroutine
// moves as it goes: the head's time-out from the head's first byte (or from the accept), the
// idle time-out while a keep-alive connection waits for its next request, the I/O time-out
// from the last progress while a body is read or an answer written, none while a handler
// runs. Moving it is a clock read and a store; a sweeper on the accept strand looks at every
// connection a few times per time-out and closes those past their deadline. Once the server
// stops, every deadline is at most the stop's grace away.
//
// Connections are bounded process-wide (every server of the process counts against one
// cap, derived from the descriptor limit unless configured), so that held connections never
// take the descriptors the program's files need. At the cap, a new connection takes the place
// of the connection of the same server that has waited longest for a request; when there is
// none, it is closed at once.
#pragma once

#include <atomic>
#include <climits>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "engine/server/serve.h"

namespace tessaloy::server {

namespace detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::awaitable;
using asio::use_awaitable;
using boost::system::error_code;

// Asynchronous calls of the server's coroutines answer (error, value...) instead of throwing.
inline constexpr auto kAwait = asio::as_tuple(use_awaitable);

// How long a handler runs before its home's relief thread starts serving the home's other
// connections: well above a single-item request, well below what a client notices.
inline constexpr auto kReliefDelay = std::chrono::milliseconds(2);
// How often a relief thread looks while short handlers come and go on its home: a long
// handler among them is relieved within this time.
inline constexpr auto kReliefBusyLook = std::chrono::milliseconds(10);
// How long a home goes without a handler before its relief thread stops watching it.
inline constexpr auto kReliefRest = std::chrono::milliseconds(50);

// A deadline that never comes.
inline constexpr std::int64_t kNoDeadline = INT64_MAX;

std::int64_t steady_now_ns();

struct Connection {
  Connection(tcp::socket s, boost::asio::io_context& h) : socket(std::move(s)), home(h) {}
  tcp::socket socket;
  boost::asio::io_context& home;  // where its coroutine and its HTTP/2 streams run
  // Written by the connection's coroutine (and its HTTP/2 tasks, on its strand), read by
  // the sweeper.
  std::atomic<std::int64_t> deadline{kNoDeadline};
  bool idle = false;            // waiting for the head of the next request; under State::mu
  std::int64_t idle_since = 0;  // when it began waiting; under State::mu
  bool evicted = false;         // chosen to make room or timed out; under State::mu

  void deadline_in(std::chrono::nanoseconds d) { deadline.store(steady_now_ns() + d.count(), std::memory_order_relaxed); }
  void no_deadline() { deadline.store(kNoDeadline, std::memory_order_relaxed); }
};

// The connections open in this process, over every server.
std::atomic<std::size_t>& open_connections();
// The cap derived from the descriptor limit `soft` (RLIMIT_NOFILE's soft value): half of it,
// at most 8192 and at least 16; the other half stays for the program's files, databases and
// outgoing connections.
std::size_t connection_cap_for(std::uint64_t soft);

// One home thread, its io_context and its relief thread.
class Home {
 public:
  Home();
  ~Home();
  Home(const Home&) = delete;
  Home& operator=(const Home&) = delete;

  boost::asio::io_context& context() { return context_; }
  void start();
  // Lets the home thread return once its io_context runs out of work, wakes the relief
  // thread for good and joins both.
  void join();

  // The home whose home thread calls (null on any other thread, relief threads included:
  // nobody would relieve them).
  static Home* current();
  // Around a handler on the home thread.
  void handler_started();
  void handler_ended();

 private:
  void relieve();
  // The relief thread's wait: `for_at_most` (negative: until the next handler starts);
  // true once the home stops.
  bool rest(std::chrono::nanoseconds for_at_most);

  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
  std::thread relief_;
  // Steady-clock nanoseconds since the running handler of the home thread started; 0 when
  // none runs. Written by the home thread only.
  std::atomic<std::int64_t> handler_since_{0};
  std::atomic<std::uint64_t> handlers_{0};  // handlers started, to tell a busy home from an idle one
  std::atomic<bool> asleep_{false};         // the relief thread waits for the next handler
  std::atomic<bool> stopping_{false};
  std::mutex rest_mu_;
  std::condition_variable rest_cv_;
};

// The head of `res` into `out` (cleared first): the bytes Beast's serializer writes before a
// sized body, that is the status line, every field in order and a blank line. HTTP/1.1
// answers are written from it directly: the serializer's nest of buffer views cost more than
// the rest of answering a single-item request.
void answer_head(const Response& res, std::string& out);

// At most `count` handlers at once; the next waiter gets a freed slot directly.
class Slots {
 public:
  explicit Slots(unsigned count) : free_(count) {}
  bool try_take();
  // Takes a slot now (true), or queues `start` to run, holding a slot, once one is free.
  bool take_or_queue(std::function<void()> start);
  void give_back();

 private:
  std::mutex mu_;
  unsigned free_;
  std::deque<std::function<void()>> waiting_;
};

}  // namespace detail

struct Serving::State : std::enable_shared_from_this<Serving::State> {
  State(RequestHandler h, HeadScreen sc, InlinePredicate il, const ServeOptions& options);

  std::vector<std::unique_ptr<detail::Home>> homes;
  std::atomic<unsigned> next_home{0};
  std::once_flag joined;
  boost::asio::strand<boost::asio::io_context::executor_type> accept_strand;
  tcp::acceptor acceptor;
  RequestHandler handler;
  HeadScreen screen;
  InlinePredicate inline_ok;
  detail::Slots slots;
  uint16_t port = 0;
  // The time-outs in nanoseconds, and the process-wide connection cap this server keeps.
  std::chrono::nanoseconds head_timeout, io_timeout, idle_timeout, stop_grace;
  std::size_t connection_cap;
  boost::asio::steady_timer sweep_timer;  // on the accept strand

  std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  bool ended_for_test = false;
  bool accept_ended = false;
  bool sweep_ended = false;
  std::int64_t stop_deadline = detail::kNoDeadline;  // once stopping: where every deadline ends
  std::function<void()> on_end;
  size_t live = 0;  // the accept loop and the connections still running
  std::unordered_set<std::shared_ptr<detail::Connection>> connections;

  void finished();
  // Marks the connection idle unless the server is stopping (then the caller ends it).
  bool enter_idle(const std::shared_ptr<detail::Connection>& c);
  void leave_idle(const std::shared_ptr<detail::Connection>& c);
  bool is_stopping();

  // The home that takes the next connection.
  detail::Home& next_home_for_connection();

  // Marks the server stopping and closes the idle connections (the listener is closed on
  // the accept strand by the caller).
  void begin_stop();
  boost::asio::awaitable<void> close_listener();
  boost::asio::awaitable<void> accept_loop();
  // Closes the connections past their deadline, a few times per time-out, until joined.
  boost::asio::awaitable<void> sweep_loop();
  void sweep();
  // At the cap: makes room for one more connection (true), or tells that there is none.
  bool make_room();
  // Posts the close of `c` to its strand.
  static void close_soon(const std::shared_ptr<detail::Connection>& c);
  boost::asio::awaitable<void> session(std::shared_ptr<detail::Connection> c);
  // Both return whether the connection must linger before it closes.
  boost::asio::awaitable<bool> http1_session(std::shared_ptr<detail::Connection> c,
                                             boost::beast::flat_buffer& buffer);
  boost::asio::awaitable<bool> http2_session(std::shared_ptr<detail::Connection> c,
                                             boost::beast::flat_buffer& buffer);
  // Runs the handler on the calling thread (the caller holds a slot); an escaping exception
  // becomes a 500.
  Response call_handler(const Request& request);
  // Waits for the connections to end and joins the threads; once.
  void join();
};

}  // namespace tessaloy::server
