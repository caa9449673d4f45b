/*
 * Drives the server over real loopback sockets and checks what clients receive; one test needs no
 * server and compares answer heads with Beast's own output. A test starts a Serving over a
 * database or a handler of its own, then talks to it through the blocking Client, curl or Node.
 * Calls that must overlap run in std::async threads, while a promise or condition variable holds a
 * handler at a known point: the test waits until the handler has begun, probes the server, then
 * releases it. Whatever a handler captures by reference is declared before its Serving, so that it
 * outlives the server.
 */
#include "engine/server/serve.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "engine/server/router.h"
#include "engine/server/serve_state.h"

namespace tessaloy::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;

// Sent by op_request and by the curl commands alike. Tests that expect a 200 for CreateTable or
// GetItem rely on the server accepting a header of this form.
constexpr const char* kTestAuth = "AWS4-HMAC-SHA256 Credential=a/b, SignedHeaders=host, Signature=c";

// A blocking HTTP/1.1 client on one keep-alive connection.
class Client {
 public:
  // Connects at once, and a refused connection throws. The caller therefore needs a server that is
  // already listening.
  explicit Client(uint16_t port) : socket_(io_) {
    socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  }
  // Takes the request by value because prepare_payload changes it: the Content-Length is derived
  // from the body here, so callers such as op_request need not set one.
  Response send(Request req) {
    req.prepare_payload();
    http::write(socket_, req);
    return read();
  }
  // Reads exactly one message. Bytes that arrive beyond it stay in buffer_ for the next call, so
  // answers on one connection must go through the same buffer unless the server has nothing
  // further to send.
  Response read() {
    Response res;
    http::read(socket_, buffer_, res);
    return res;
  }
  // Sends bytes as they stand, for requests that must be incomplete or sent in parts, which send()
  // cannot produce.
  void write_raw(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes)); }
  // True when the server closed the connection.
  bool closed_by_peer() {
    // Blocks until a byte, a close or an error arrives. A byte leaves ec clear and gives false, so
    // call this only when no answer is outstanding. It reads the socket directly and does not look
    // into buffer_.
    char c;
    boost::system::error_code ec;
    socket_.read_some(asio::buffer(&c, 1), ec);
    return ec == asio::error::eof || ec == asio::error::connection_reset;
  }
  tcp::socket& socket() { return socket_; }

 private:
  // Must stay declared before socket_, which is constructed from it and has to be destroyed first.
  asio::io_context io_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
};

// Builds a DynamoDB JSON request in which the operation travels in x-amz-target, for example
// "DynamoDB_20120810.Scan", while the path stays "/".
Request op_request(std::string target, std::string body) {
  Request r{http::verb::post, "/", 11};
  r.set(http::field::host, "127.0.0.1");
  r.set(http::field::content_type, "application/x-amz-json-1.0");
  r.set("x-amz-target", target);
  r.set(http::field::authorization, kTestAuth);
  r.set("x-amz-date", "20240101T000000Z");
  r.body() = std::move(body);
  return r;
}

Request get(std::string target = "/") {
  Request r{http::verb::get, target, 11};
  r.set(http::field::host, "localhost");
  return r;
}

// Answers "done"; "/slow" first tells `started` and waits for `released`.
RequestHandler slow_handler(std::promise<void>& started, std::shared_future<void> released) {
  // The promise is held by reference and can be set only once: a second "/slow" request would
  // throw from set_value. The shared future is copied, so the handler may outlive the caller's own
  // copy.
  return [&started, released](const Request& r) {
    if (r.target() == "/slow") {
      started.set_value();
      released.wait();
    }
    Response res{http::status::ok, 11};
    res.body() = "done";
    res.prepare_payload();
    return res;
  };
}

// Runs a shell command; its standard output.
std::string run_command(const std::string& cmd) {
  // Collects standard output until the pipe ends, so it blocks for as long as the command runs.
  // The exit status is dropped; callers judge the text alone.
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Holds one runtime for the servers of a test. As a fixture member it outlives the Serving
// objects, which are locals of the test body.
class ServeTest : public ::testing::Test {
 protected:
  // One I/O thread and four blocking workers. With a single I/O thread, anything that blocks it
  // stalls every server started on this runtime, which is what the stall tests provoke.
  ServeRuntime runtime_{1, 4};

  // Port 0 lets the system choose a free port, which the caller then reads from port(). Each call
  // passes in a new in-memory database, so two servers share no tables.
  std::unique_ptr<Serving> start_database(uint16_t port = 0) {
    auto listener = bind_loopback(runtime_.io(), port);
    EXPECT_TRUE(listener) << (listener ? "" : listener.error());
    return serve_on(std::move(listener).value(), Database::memory().value(), runtime_.io(), runtime_.blocking());
  }
  // Serves a handler on the fixture's runtime, so a handler that waits occupies one of its four
  // workers.
  std::unique_ptr<Serving> start_handler(RequestHandler h) {
    auto listener = bind_loopback(runtime_.io(), 0);
    EXPECT_TRUE(listener);
    return serve_handler_on(std::move(listener).value(), std::move(h), {}, {}, runtime_.io(), runtime_.blocking());
  }
};

// The server writes answers' heads itself; they must be Beast's bytes, field for field.
TEST(AnswerHead, IsWhatBeastsSerializerWrites) {
  // The cast lets a case carry a code for which http::status has no enumerator, such as 599.
  auto answer = [](unsigned code, unsigned version, std::string body) {
    Response res{static_cast<http::status>(code), version};
    res.body() = std::move(body);
    return res;
  };
  std::vector<Response> cases;
  {
    auto res = answer(200, 11, R"({"Item":{"pk":{"S":"a"}}})");
    res.set(http::field::content_type, "application/x-amz-json-1.0");
    res.set("x-amzn-requestid", "0123456789ABCDEF");
    res.set("x-amz-crc32", "12345");
    // Set by hand to the body's true length: {"Item":{"pk":{"S":"a"}}} is 25 bytes.
    res.set(http::field::content_length, "25");
    res.set(http::field::server, "Tessaloy/0.10.0");
    res.keep_alive(true);
    cases.push_back(std::move(res));
  }
  {
    auto res = answer(400, 11, "{}");
    res.set("X-Mixed-Case", "value with  two blanks\t");
    res.keep_alive(false);
    res.prepare_payload();
    cases.push_back(std::move(res));
  }
  {
    auto res = answer(413, 11, "");
    res.reason("Too Big Here");  // a reason of the answer's own
    res.content_length(0);
    cases.push_back(std::move(res));
  }
  cases.push_back(answer(599, 11, "unknown code"));  // no standard reason
  cases.push_back(answer(299, 11, ""));
  {
    auto res = answer(200, 10, "old client");
    // Keep-alive is not the default in HTTP/1.0, so Beast adds a Connection field here. The same
    // call on the HTTP/1.1 answer above adds none.
    res.keep_alive(true);
    res.prepare_payload();
    cases.push_back(std::move(res));
  }
  {
    auto res = answer(404, 11, "<UnknownOperationException/>\n");
    // insert keeps both fields of the same name, where set would replace the first. The head must
    // repeat them in the same order.
    res.insert("x-repeated", "1");
    res.insert("x-repeated", "2");
    res.set(http::field::content_length, "30");
    cases.push_back(std::move(res));
  }
  for (const auto& res : cases) {
    std::ostringstream beast_bytes;
    // Beast's stream operator writes head and body together, so the body is appended to
    // answer_head's output before the two are compared. The status code printed on failure tells
    // which case broke.
    beast_bytes << res;
    std::string head;
    detail::answer_head(res, head);
    EXPECT_EQ(head + res.body(), beast_bytes.str()) << res.result_int();
  }
}

TEST_F(ServeTest, KeepAliveConnectionAnswersManyRequests) {
  auto serving = start_database();
  ASSERT_NE(serving->port(), 0);
  Client c(serving->port());
  // Six requests share one connection, a health check and a rejected PutItem in turn, so neither a
  // plain answer nor a 400 may end it.
  for (int i = 0; i < 3; ++i) {
    auto health = c.send(get());
    EXPECT_EQ(health.result_int(), 200u);
    EXPECT_EQ(health.body(), "healthy: dynamodb.us-east-1.amazonaws.com ");
    EXPECT_EQ(health[http::field::server], "Tessaloy/0.10.0");
    EXPECT_TRUE(health.keep_alive());
    // Item is a list where a map is required, so the request fails while its JSON is being
    // converted, before the missing table could matter.
    auto res = c.send(op_request("DynamoDB_20120810.PutItem", R"({"TableName":"t","Item":[]})"));
    EXPECT_EQ(res.result_int(), 400u);
    EXPECT_EQ(res[http::field::content_type], "application/x-amz-json-1.0");
    EXPECT_EQ(res.body(),
              R"({"Message":"Unrecognized collection type java.util.Map<java.lang.String, com.amazonaws.dynamodb.v20120810.AttributeValue>","__type":"com.amazon.coral.service#SerializationException"})");
    EXPECT_EQ(res["x-amzn-requestid"].size(), 52u);
  }
}

TEST_F(ServeTest, HeadAnswerHasNoBodyAndExpectGetsContinue) {
  auto serving = start_database();
  Client c(serving->port());
  Request head{http::verb::head, "/", 11};
  head.set(http::field::host, "127.0.0.1");
  // Written directly because Client::send would go on to read an answer with a body: it would see
  // Content-Length 29 and wait for 29 bytes that a HEAD answer never carries.
  http::write(c.socket(), head);
  beast::flat_buffer buf;
  http::response_parser<http::string_body> p;
  p.skip(true);  // a response to HEAD carries no body
  http::read(c.socket(), buf, p);
  EXPECT_EQ(p.get().result_int(), 404u);
  EXPECT_EQ(p.get()[http::field::content_length], "29");
  // The connection is still in step: the next answer is read normally.
  auto health = c.send(get());
  EXPECT_EQ(health.result_int(), 200u);

  Client e(serving->port());
  // The head goes out alone. Client::send would write head and body together and leave nothing for
  // the server to invite with its 100.
  e.write_raw("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
              "Expect: 100-continue\r\n\r\n");
  // A 100 answer has no body, so read() returns it as a complete message and the final answer
  // needs a second read().
  auto cont = e.read();
  EXPECT_EQ(cont.result_int(), 100u);
  e.write_raw("{}");
  auto res = e.read();
  EXPECT_EQ(res.result_int(), 400u);
  EXPECT_EQ(res.body(), R"({"__type":"com.amazon.coral.service#UnknownOperationException"})");
}

TEST_F(ServeTest, BodiesAboveSixteenMebibytesAreRefusedWith413) {
  auto serving = start_database();
  // Declared length above the limit: refused from the head, before any body byte is sent.
  {
    Client c(serving->port());
    // 17825792 is 17 times 1048576, one mebibyte above the limit. No body follows, so a server
    // that waited for it before answering would hang the read below.
    c.write_raw("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 17825792\r\n\r\n");
    auto res = c.read();
    EXPECT_EQ(res.result_int(), 413u);
    EXPECT_EQ(res.body(), "Failed to buffer the request body: length limit exceeded");
    EXPECT_EQ(res[http::field::server], "Tessaloy/0.10.0");
    // An answer refused at this stage carries no request id, unlike the 400 of a request whose
    // body was read.
    EXPECT_EQ(res.find("x-amzn-requestid"), res.end());
  }
  // Chunked, growing past the limit while being read.
  {
    Client c(serving->port());
    c.write_raw("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
    // One mebibyte, so the size line reads "100000" in hex. Seventeen such chunks pass the limit
    // by one, and the closing zero chunk is never sent: the refusal has to come from the running
    // total.
    std::string chunk(1 << 20, ' ');
    char size_line[32];
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", chunk.size());
    boost::system::error_code ec;
    for (int i = 0; i < 17 && !ec; ++i) {
      std::string piece = std::string(size_line) + chunk + "\r\n";
      // The server may answer and stop reading before the last chunk is written. Taking the error
      // in ec ends the loop without a throw, and the answer can still be read.
      asio::write(c.socket(), asio::buffer(piece), ec);
    }
    auto res = c.read();
    EXPECT_EQ(res.result_int(), 413u);
    EXPECT_EQ(res.body(), "Failed to buffer the request body: length limit exceeded");
  }
  // Exactly the limit is read (and then judged as a body).
  {
    Client c(serving->port());
    // Braces around blanks are a valid empty JSON object of exactly kBodyLimit bytes. This pins
    // the boundary: a length equal to the limit passes and only a larger one is refused.
    std::string body(kBodyLimit, ' ');
    body.front() = '{';
    body.back() = '}';
    auto res = c.send(op_request("DynamoDB_20120810.ListTables", body));
    EXPECT_NE(res.result_int(), 413u);
  }
}

TEST_F(ServeTest, SlowHandlersStallNeitherOtherConnectionsNorOtherServers) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> slow_started;
  auto slow = start_handler([&, released](const Request& r) {
    if (r.target() == "/slow") {
      slow_started.set_value();
      released.wait();
    }
    Response res{http::status::ok, 11};
    res.body() = std::string(r.target());
    res.prepare_payload();
    return res;
  });
  auto other = start_database();  // a second server on the same single I/O thread

  auto slow_answer = std::async(std::launch::async, [&] {
    Client c(slow->port());
    return c.send(get("/slow")).body();
  });
  // Without this wait the fast requests might be answered before "/slow" had taken its worker, and
  // the test would prove nothing.
  slow_started.get_future().wait();
  // While the slow request holds a worker, both servers answer.
  auto fast = std::async(std::launch::async, [&] {
    Client a(slow->port());
    Client b(other->port());
    return a.send(get("/fast")).body() + "|" + std::to_string(b.send(get()).result_int());
  });
  // The 20 seconds are a ceiling that turns a stall into a failure; they set no speed requirement.
  ASSERT_EQ(fast.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "I/O stalled by a handler";
  EXPECT_EQ(fast.get(), "/fast|200");
  release.set_value();
  EXPECT_EQ(slow_answer.get(), "/slow");
}

// One home thread: only its relief thread can answer while the home runs a long handler,
// whether that thread was asleep after a quiet spell or watching a busy home.
TEST_F(ServeTest, ReliefServesTheHomesOtherConnectionsAfterQuietAndBusySpells) {
  // Guards slow_started and released. One condition variable serves both directions, handler to
  // test and test to handler, so both sides use notify_all and wait on a predicate.
  std::mutex mu;
  std::condition_variable cv;
  int slow_started = 0;
  bool released = false;
  auto handler = [&](const Request& r) {
    if (r.target() == "/slow") {
      std::unique_lock lock(mu);
      ++slow_started;
      cv.notify_all();
      cv.wait(lock, [&] { return released; });
    }
    Response res{http::status::ok, 11};
    res.body() = std::string(r.target());
    res.prepare_payload();
    return res;
  };
  auto serving = serve_handler_on(bind_loopback(runtime_.io(), 0).value(), handler, {},
                                  [](const Request& r) { return r.target() != "/slow"; }, ServeOptions{1});
  // Connected once and kept through both rounds, so the fast request arrives on a connection the
  // home already has, not on a new one.
  Client other(serving->port());
  // The first round starts after 200 ms of quiet, the second directly after the work of the first.
  for (auto quiet : {std::chrono::milliseconds(200), std::chrono::milliseconds(0)}) {
    std::this_thread::sleep_for(quiet);
    {
      std::lock_guard lock(mu);
      // Reset for the second round; otherwise its "/slow" would find released still true and
      // return without holding the home thread.
      released = false;
    }
    // A count is compared, not a flag, because a flag would still be set from the round before:
    // the first round waits for 1, the second for 2. No handler is changing the count here, since
    // the previous "/slow" has been answered.
    int before = slow_started;
    auto slow_answer = std::async(std::launch::async, [&] {
      Client c(serving->port());
      return c.send(get("/slow")).body();
    });
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return slow_started > before; });
    }
    auto fast = std::async(std::launch::async, [&] { return other.send(get("/fast")).body(); });
    ASSERT_EQ(fast.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the home's other connection waited for its long handler (quiet " << quiet.count() << " ms)";
    EXPECT_EQ(fast.get(), "/fast");
    {
      std::lock_guard lock(mu);
      released = true;
    }
    cv.notify_all();
    EXPECT_EQ(slow_answer.get(), "/slow");
  }
}

TEST_F(ServeTest, AnswerLargerThanTheSocketBuffersArrivesWholeWhileOthersAreAnswered) {
  // An answer far beyond what the sockets buffer: its writer must wait for the client
  // without holding the home thread, and the answer must arrive whole and in order.
  std::string big(32u << 20, '\0');
  // The pattern repeats every 251 bytes, which does not divide the usual power-of-two buffer
  // sizes. A block lost or swapped therefore shows: offset 65536 holds 25, not 0.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
  auto serving = serve_handler_on(
      bind_loopback(runtime_.io(), 0).value(),
      [&](const Request& r) {
        Response res{http::status::ok, 11};
        res.body() = r.target() == "/big" ? big : std::string(r.target());
        res.prepare_payload();
        return res;
      },
      {}, {}, ServeOptions{1});
  Client slow_reader(serving->port());
  Request req = get("/big");
  req.prepare_payload();
  // Only the request is written. Client::send would start reading the answer and drain the very
  // buffers that have to fill up.
  http::write(slow_reader.socket(), req);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the answer fills the buffers

  auto fast = std::async(std::launch::async, [&] {
    Client other(serving->port());
    return other.send(get("/fast")).body();
  });
  ASSERT_EQ(fast.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "a connection of the same home waited for another's unread answer";
  EXPECT_EQ(fast.get(), "/fast");

  http::response_parser<http::string_body> answer;
  // Beast's default limit for a response body is 8 MB, below the 32 MiB sent here. Client::read
  // keeps that default, hence the separate parser.
  answer.body_limit(boost::none);
  beast::flat_buffer buffer;
  http::read(slow_reader.socket(), buffer, answer);
  EXPECT_EQ(answer.get().body().size(), big.size());
  EXPECT_TRUE(answer.get().body() == big);
  // A further exchange on the same connection shows that the large answer left no stray bytes
  // behind it.
  EXPECT_EQ(slow_reader.send(get("/after")).body(), "/after");
}

TEST_F(ServeTest, OneBusyServerLeavesWorkersForTheOthers) {
  // Three workers; five slow requests to one server; a request to a second server that
  // needs a worker still runs.
  ServeRuntime runtime(1, 3);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Counts handlers that have begun, not requests sent; the difference is the number of requests
  // still waiting for a worker.
  std::atomic<int> started{0};
  RequestHandler slow = [&, released](const Request&) {
    ++started;
    released.wait();
    Response res{http::status::ok, 11};
    res.body() = "slow";
    res.prepare_payload();
    return res;
  };
  RequestHandler quick = [](const Request&) {
    Response res{http::status::ok, 11};
    res.body() = "quick";
    res.prepare_payload();
    return res;
  };
  auto a = serve_handler_on(bind_loopback(runtime.io(), 0).value(), slow, {}, {}, runtime.io(), runtime.blocking());
  auto b = serve_handler_on(bind_loopback(runtime.io(), 0).value(), quick, {}, {}, runtime.io(), runtime.blocking());
  std::vector<std::future<std::string>> waiting;
  // Each request has its own connection and thread, so the five compete for workers and do not
  // queue behind one another on a connection.
  for (int i = 0; i < 5; ++i)
    waiting.push_back(std::async(std::launch::async, [&] { return Client(a->port()).send(get()).body(); }));
  while (started.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto other = std::async(std::launch::async, [&] { return Client(b->port()).send(get()).body(); });
  ASSERT_EQ(other.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "pool taken by one server";
  EXPECT_EQ(other.get(), "quick");
  // Of three workers the busy server got two and left one, which ran "quick". Its other three
  // requests are still waiting, so the count must not have moved past 2.
  EXPECT_EQ(started.load(), 2);
  release.set_value();
  for (auto& w : waiting) EXPECT_EQ(w.get(), "slow");
  // Both servers go before the local runtime on whose threads they run.
  a.reset();
  b.reset();
}

TEST_F(ServeTest, StopLetsRequestsInProgressFinishAndClosesIdleConnections) {
  std::promise<void> started;
  std::promise<void> release;
  auto serving = start_handler(slow_handler(started, release.get_future().share()));
  uint16_t port = serving->port();
  Client idle(port);
  // A complete exchange first, so that this connection is accepted and idle between requests when
  // the stop comes.
  EXPECT_EQ(idle.send(get("/")).body(), "done");

  auto in_progress = std::async(std::launch::async, [&] {
    Client c(port);
    auto res = c.send(get("/slow"));
    return std::make_pair(res.body(), res.keep_alive());
  });
  started.get_future().wait();
  // stop() blocks until "/slow" has been answered, so it needs a thread of its own; called here
  // directly, it would never let the test reach release.
  auto stopping = std::async(std::launch::async, [&] { serving->stop(); });
  // The idle connection is closed at once, while the slow request still runs.
  EXPECT_TRUE(idle.closed_by_peer());
  // Still waiting after 50 ms means that stop() is held by the request in progress.
  EXPECT_EQ(stopping.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release.set_value();
  auto [body, keep_alive] = in_progress.get();
  EXPECT_EQ(body, "done");
  EXPECT_FALSE(keep_alive);  // the last answer of a stopping server closes its connection
  stopping.get();

  asio::io_context io;
  tcp::socket s(io);
  boost::system::error_code ec;
  s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
  EXPECT_TRUE(ec) << "still accepting after stop";
}

TEST_F(ServeTest, RestartOnTheSamePortWorksAtOnce) {
  auto first = start_database();
  uint16_t port = first->port();
  {
    Client c(port);
    EXPECT_EQ(c.send(get()).result_int(), 200u);
  }
  // Destroying the Serving must give up the listening socket before it returns, because the same
  // port is bound again on the next line.
  first.reset();
  auto second = start_database(port);
  ASSERT_EQ(second->port(), port);
  Client c(port);
  EXPECT_EQ(c.send(get()).result_int(), 200u);
}

TEST_F(ServeTest, ForeignHostIsRefusedOverTheWire) {
  auto serving = start_database();
  Client c(serving->port());
  Request r = get();
  // Replaces the "localhost" set by get(). The request is otherwise the health check that answers
  // 200, so the 403 comes from the Host value alone.
  r.set(http::field::host, "attacker.example:80");
  auto res = c.send(r);
  EXPECT_EQ(res.result_int(), 403u);
  EXPECT_FALSE(res.keep_alive());
}

TEST_F(ServeTest, AwaitedStopFreesThePortWhileARequestInProgressFinishes) {
  std::promise<void> started;
  std::promise<void> release;
  auto serving = start_handler(slow_handler(started, release.get_future().share()));
  uint16_t port = serving->port();
  auto in_progress = std::async(std::launch::async, [&] {
    Client c(port);
    return c.send(get("/slow")).body();
  });
  started.get_future().wait();
  std::promise<void> ended;
  // Registered before the stop. The callback must fire while "/slow" is still held, so the end of
  // serving is told without waiting for requests in progress, where stop() would wait.
  serving->on_end([&] { ended.set_value(); });
  // Awaited on the I/O executor: it completes with the request still running.
  asio::co_spawn(runtime_.io(), serving->async_stop(), asio::use_future).get();
  EXPECT_EQ(ended.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  asio::io_context io;
  tcp::socket s(io);
  boost::system::error_code ec;
  s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
  EXPECT_TRUE(ec) << "still accepting after the awaited stop";
  // The port is free again at once, for a server of our own.
  auto again = bind_loopback(runtime_.io(), port);
  EXPECT_TRUE(again) << (again ? "" : again.error());
  // Released only after the port has been bound again, so the bind succeeds with the old request
  // still running. That request must then get its full answer all the same.
  release.set_value();
  EXPECT_EQ(in_progress.get(), "done");
  serving.reset();
}

TEST_F(ServeTest, ServingEndedWithoutAStopTellsItsOwner) {
  auto serving = start_database();
  std::promise<void> ended;
  serving->on_end([&] { ended.set_value(); });
  serving->end_serving_for_test();
  EXPECT_EQ(ended.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // A late listener hears it at once.
  bool late = false;
  // Serving has already ended, so the callback has to run inside this call: late is a plain bool
  // and is checked on the next line.
  serving->on_end([&] { late = true; });
  EXPECT_TRUE(late);
}

TEST_F(ServeTest, CleartextHttp2WithPriorKnowledge) {
  // The pipe's status is that of grep, so a missing curl and a curl built without HTTP/2 both skip
  // the test.
  if (std::system("curl --version | grep -q HTTP2") != 0) GTEST_SKIP() << "curl without HTTP/2";
  auto serving = start_database();
  std::string url = "http://127.0.0.1:" + std::to_string(serving->port()) + "/";
  auto run = run_command;
  // The -w format prints the status and the protocol version, so "200 2" shows that the answer
  // really came over HTTP/2.
  EXPECT_EQ(run("curl -s -o /dev/null -w '%{http_code} %{http_version}' --http2-prior-knowledge " + url), "200 2");
  // Values stand in single quotes for the shell, which lets the double quotes of the JSON bodies
  // below through untouched.
  std::string auth = std::string("-H 'X-Amz-Date: 20240101T000000Z' -H 'Authorization: ") + kTestAuth + "' ";
  std::string create =
      R"({"TableName":"Tab","BillingMode":"PAY_PER_REQUEST","AttributeDefinitions":[{"AttributeName":"pk","AttributeType":"S"}],"KeySchema":[{"AttributeName":"pk","KeyType":"HASH"}]})";
  std::string out = run("curl -s --http2-prior-knowledge " + auth +
                        "-H 'X-Amz-Target: DynamoDB_20120810.CreateTable' -H 'Content-Type: application/x-amz-json-1.0' "
                        "-d '" + create + "' " + url);
  EXPECT_NE(out.find(R"("TableName":"Tab")"), std::string::npos) << out;
  // The table is there on the next connection; a foreign origin is refused on the same path.
  out = run("curl -s --http2-prior-knowledge " + auth +
            "-H 'X-Amz-Target: DynamoDB_20120810.ListTables' -H 'Content-Type: application/x-amz-json-1.0' -d '{}' " +
            url);
  EXPECT_EQ(out, R"({"TableNames":["Tab"]})");
  EXPECT_EQ(run("curl -s -o /dev/null -w '%{http_code}' --http2-prior-knowledge -H 'Origin: http://evil.example' " + url),
            "403");
  // HTTP/1.1 still works on the same port.
  EXPECT_EQ(run("curl -s -o /dev/null -w '%{http_code} %{http_version}' " + url), "200 1.1");
}

TEST_F(ServeTest, LongScanStallsNeitherGetItemNorHealthOnOtherConnections) {
  auto serving = start_database();
  Client setup(serving->port());
  auto created = setup.send(op_request(
      "DynamoDB_20120810.CreateTable",
      R"({"TableName":"big","BillingMode":"PAY_PER_REQUEST","AttributeDefinitions":[{"AttributeName":"pk","AttributeType":"S"}],"KeySchema":[{"AttributeName":"pk","KeyType":"HASH"}]})"));
  ASSERT_EQ(created.result_int(), 200u) << created.body();
  // 20 MB: 200 items of 100 KB, so that a Scan takes about 20 pages of 1 MB.
  const std::string blob(100 * 1024, 'x');
  // Eight batches of 25, the most that BatchWriteItem takes in one request, give keys k0 to k199:
  // the last is 7 * 25 + 24.
  for (int batch = 0; batch < 8; ++batch) {
    std::string puts;
    for (int i = 0; i < 25; ++i) {
      if (!puts.empty()) puts += ",";
      puts += R"({"PutRequest":{"Item":{"pk":{"S":"k)" + std::to_string(batch * 25 + i) + R"("},"blob":{"S":")" +
              blob + R"("}}}})";
    }
    auto res = setup.send(op_request("DynamoDB_20120810.BatchWriteItem", R"({"RequestItems":{"big":[)" + puts + "]}}"));
    ASSERT_EQ(res.result_int(), 200u);
    // Items handed back as unprocessed would leave the table smaller and the Scan too short to
    // measure against.
    ASSERT_EQ(res.body(), R"({"UnprocessedItems":{}})");
  }

  using Clock = std::chrono::steady_clock;
  // Cleared by the scan thread when its last page is in, which ends the measuring loop below.
  std::atomic<bool> scanning{true};
  auto scan = std::async(std::launch::async, [&] {
    Client c(serving->port());
    int pages = 0;
    std::string start;
    auto t0 = Clock::now();
    do {
      std::string body = R"({"TableName":"big")" + (start.empty() ? "" : R"(,"ExclusiveStartKey":)" + start) + "}";
      auto res = c.send(op_request("DynamoDB_20120810.Scan", body));
      if (res.result_int() != 200u) break;
      ++pages;
      auto at = res.body().find(R"("LastEvaluatedKey":)");
      // Cuts the key out of the answer for the next page. The marker is 19 characters long, so the
      // key starts at at + 19; the first closing brace after it ends the inner object and the + 2
      // takes in the outer brace too. For {"pk":{"S":"k7"}} that gives all 17 characters. With no
      // marker, start becomes empty and the loop ends.
      start = at == std::string::npos ? "" : res.body().substr(at + 19, res.body().find('}', at) + 2 - (at + 19));
    } while (!start.empty());
    auto took = Clock::now() - t0;
    scanning = false;
    return std::make_pair(pages, took);
  });
  std::vector<Clock::duration> gets;
  std::vector<Clock::duration> healths;
  {
    Client reader(serving->port());
    Client health(serving->port());
    while (scanning) {
      auto t0 = Clock::now();
      // The projection leaves the 100 KB blob out of the answer, so the time taken reflects
      // waiting and not the transfer.
      auto res = reader.send(op_request("DynamoDB_20120810.GetItem", R"({"TableName":"big","Key":{"pk":{"S":"k7"}},"ProjectionExpression":"pk"})"));
      gets.push_back(Clock::now() - t0);
      ASSERT_EQ(res.body(), R"({"Item":{"pk":{"S":"k7"}}})");
      t0 = Clock::now();
      ASSERT_EQ(health.send(get()).result_int(), 200u);
      healths.push_back(Clock::now() - t0);
    }
  }
  auto [pages, took] = scan.get();
  // 200 items of 102400 bytes are about 19.5 MiB, so some 20 pages are expected and 15 leaves
  // room. A Scan that broke off on an error would fall short here.
  EXPECT_GE(pages, 15);
  // Answers kept coming while the Scan ran, each in a small part of the Scan's time.
  EXPECT_GE(gets.size(), 5u);
  // Measured against the Scan itself, so that the bound follows the speed of the machine: a Scan
  // of 2 s allows 500 ms. An answer that had to wait for the whole Scan would take close to all of
  // it.
  EXPECT_LT(*std::max_element(gets.begin(), gets.end()), took / 4);
  EXPECT_LT(*std::max_element(healths.begin(), healths.end()), took / 4);
}

// Node's HTTP/2 client (prior knowledge): the paths as streams of one session, all sent at
// once; the future holds "STATUS BODY" lines in the order the answers completed.
std::future<std::string> http2_streams(uint16_t port, const std::string& paths) {
  // The .mjs ending makes Node treat the script as a module, which its import and top-level await
  // require.
  std::string script = testing::TempDir() + "h2_streams.mjs";
  std::FILE* f = std::fopen(script.c_str(), "w");
  std::fputs(R"(import http2 from 'node:http2';
const session = http2.connect(process.argv[2]);
session.on('error', () => {});
const ask = (path) => new Promise((resolve) => {
  const req = session.request({ ':path': path, ':method': 'GET' });
  let body = '';
  req.on('error', () => { process.stdout.write(`reset ${path}\n`); resolve(); });
  req.on('response', (h) => { req.on('data', (d) => { body += d; }); req.on('end', () => {
    process.stdout.write(`${h[':status']} ${body}\n`); resolve(); }); });
  req.end();
});
await Promise.all(process.argv.slice(3).map(ask));
session.close();
)", f);
  // Closing flushes the script to disk, which must happen before Node opens it.
  std::fclose(f);
  // Paths are left unquoted so that the shell splits them: "/slow /fast" becomes two arguments,
  // which the script takes from argv index 3 on, after the URL at index 2.
  std::string cmd = "node " + script + " http://127.0.0.1:" + std::to_string(port) + " " + paths;
  return std::async(std::launch::async, [cmd] { return run_command(cmd); });
}

TEST_F(ServeTest, Http2StreamsOfOneConnectionRunIndependently) {
  if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no node";
  std::promise<void> fast_done;
  std::promise<void> slow_started;
  std::promise<void> release;
  auto serving = start_handler([&, released = release.get_future().share()](const Request& r) {
    if (r.target() == "/slow") {
      slow_started.set_value();
      // A bounded wait: if streams ran one after another, the slow handler would give up after 20
      // seconds and the test would fail instead of hanging.
      released.wait_for(std::chrono::seconds(20));
    } else {
      fast_done.set_value();
    }
    Response res{http::status::ok, 11};
    res.body() = std::string(r.target());
    res.prepare_payload();
    return res;
  });
  auto client = http2_streams(serving->port(), "/slow /fast");
  // The fast stream is answered while the slow one still holds its handler.
  bool fast = fast_done.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_TRUE(fast) << "the fast stream waited for the slow one";
  // A wait of zero only looks: the slow handler must already have begun, so the two really
  // overlapped.
  EXPECT_EQ(slow_started.get_future().wait_for(std::chrono::seconds(0)), std::future_status::ready);
  // The fast handler has run, but its answer is still being written: on a busy machine the
  // woken slow handler could overtake it, so it is let go a moment later.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  release.set_value();
  // Lines appear in the order of completion, so "/fast" comes first although "/slow" was requested
  // first.
  EXPECT_EQ(client.get(), "200 /fast\n200 /slow\n");
}

TEST_F(ServeTest, StopAnswersTheHttp2StreamsInProgress) {
  if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no node";
  std::promise<void> started;
  std::promise<void> release;
  auto serving = start_handler(slow_handler(started, release.get_future().share()));
  auto client = http2_streams(serving->port(), "/slow");
  started.get_future().wait();
  auto stopping = std::async(std::launch::async, [&] { serving->stop(); });
  EXPECT_EQ(stopping.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(stopping.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "stop hangs";
  // A stream cut off by the stop would show up as "reset /slow", the line the script prints on a
  // stream error.
  EXPECT_EQ(client.get(), "200 done\n");
}

}  // namespace
}  // namespace tessaloy::server
