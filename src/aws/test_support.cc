/*
 * Runs a loopback HTTP server on threads for tests, with two small port probes beside it. One
 * thread accepts connections and starts another for each; that one reads requests, records them,
 * asks the handler for a reply and writes it. The recorded list is shared under a mutex, and an
 * atomic flag ends the accept loop and cuts delays short.
 */
#include "src/aws/test_support.h"

#include <cctype>
#include <chrono>
#include <sstream>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace quorvane::aws::testing {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = boost::asio::ip::tcp;

struct StubServer::Impl {
  // Port 0 lets the system pick a free port. The acceptor already listens when the constructor
  // returns, so a client may connect at once.
  explicit Impl(Handler h)
      : handler(std::move(h)), acceptor(ioc, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
    port = acceptor.local_endpoint().port();
    // Started last, since the loop uses the other members.
    accept_thread = std::thread([this] { accept_loop(); });
  }

  ~Impl() {
    // Set before the connection below, so the woken accept sees it and does not serve that socket.
    stop = true;
    {
      // Wake the blocking accept.
      boost::system::error_code ec;
      tcp::socket s(ioc);
      s.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port), ec);
    }
    accept_thread.join();
    // Safe to walk only after the accept thread has ended and can add no more. A thread waiting in
    // a read ends when its client closes the connection.
    for (auto& t : connections) t.join();
  }

  void accept_loop() {
    while (!stop) {
      tcp::socket socket(ioc);
      boost::system::error_code ec;
      acceptor.accept(socket, ec);
      if (stop) break;
      if (ec) continue;
      connections.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
    }
  }

  void serve(tcp::socket socket) {
    // Lives as long as the connection, because a read may take in bytes of the next request.
    beast::flat_buffer buffer;
    for (;;) {
      bhttp::request<bhttp::string_body> req;
      boost::system::error_code ec;
      bhttp::read(socket, buffer, req, ec);
      // Also the normal end, when the client closes the connection.
      if (ec) return;
      RecordedRequest rec;
      rec.method = std::string(req.method_string());
      rec.target = std::string(req.target());
      for (const auto& f : req) {
        std::string name(f.name_string());
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // If a header is repeated, the last value stays.
        rec.headers[name] = std::string(f.value());
      }
      rec.body = req.body();
      {
        std::lock_guard lock(mu);
        // Recorded before the reply is made, so a client that has its answer can rely on finding
        // the request in the list.
        requests.push_back(rec);
      }
      // Called without the lock, and possibly by several connection threads at once.
      StubReply reply = handler(rec);
      if (reply.delay_ms > 0) pause(reply.delay_ms);
      if (!reply.chunks.empty() || reply.stall_ms > 0) {
        if (!write_raw(socket, reply, req.version())) return;
        continue;
      }
      bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(reply.status), req.version()};
      res.set(bhttp::field::content_type, "application/x-amz-json-1.0");
      // `set` replaces, so a reply can override the content type above.
      for (const auto& [k, v] : reply.headers) res.set(k, v);
      res.body() = reply.body;
      res.keep_alive(req.keep_alive());
      // Works out Content-Length, so it must follow the body.
      res.prepare_payload();
      bhttp::write(socket, res, ec);
      if (ec || !req.keep_alive()) return;
    }
  }

  // Sleeps in small steps, so a stopping stub never waits for a long delay to pass.
  void pause(int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stop && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // The reply written by hand: chunked, or with a pause in the middle of the body.
  bool write_raw(tcp::socket& socket, const StubReply& reply, unsigned version) {
    // Beast gives the version as 11 or 10, so the remainder is the minor digit.
    std::string head = "HTTP/1." + std::to_string(version % 10) + " " +
                       std::to_string(reply.status) + " " +
                       std::string(bhttp::obsolete_reason(static_cast<bhttp::status>(reply.status))) +
                       "\r\n";
    for (const auto& [k, v] : reply.headers) head += k + ": " + v + "\r\n";
    const bool chunked = !reply.chunks.empty();
    std::vector<std::string> pieces;
    if (chunked) {
      head += "Transfer-Encoding: chunked\r\n";
      for (const auto& c : reply.chunks) {
        if (c.empty()) continue;  // an empty chunk would end the body early
        std::ostringstream size;
        // Chunk sizes are hexadecimal: 26 bytes are announced as "1a".
        size << std::hex << c.size();
        pieces.push_back(size.str() + "\r\n" + c + "\r\n");
      }
      pieces.push_back("0\r\n\r\n");
    } else {
      head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
      // The length covers both halves, so the client keeps waiting during the pause. Five bytes
      // are split into two and three.
      pieces.push_back(reply.body.substr(0, reply.body.size() / 2));
      pieces.push_back(reply.body.substr(reply.body.size() / 2));
    }
    head += "Connection: close\r\n\r\n";
    boost::system::error_code ec;
    boost::asio::write(socket, boost::asio::buffer(head), ec);
    for (std::size_t i = 0; i < pieces.size() && !ec; ++i) {
      // With a single chunk, piece 1 is the closing zero chunk, so the pause delays the end of the
      // body.
      if (i == 1 && reply.stall_ms > 0) pause(reply.stall_ms);
      if (stop) return false;
      boost::asio::write(socket, boost::asio::buffer(pieces[i]), ec);
    }
    socket.shutdown(tcp::socket::shutdown_both, ec);
    return false;  // the connection ends with this reply
  }

  Handler handler;
  // Declared before the acceptor, which is built from it.
  boost::asio::io_context ioc;
  tcp::acceptor acceptor;
  unsigned short port = 0;
  std::atomic<bool> stop{false};
  std::thread accept_thread;
  std::vector<std::thread> connections;  // touched by the accept thread only, until stop
  std::mutex mu;
  std::vector<RecordedRequest> requests;
};

StubServer::StubServer(Handler handler) : impl_(std::make_unique<Impl>(std::move(handler))) {}
StubServer::~StubServer() = default;

unsigned short StubServer::port() const { return impl_->port; }

std::vector<RecordedRequest> StubServer::requests() {
  std::lock_guard lock(impl_->mu);
  // Returns a copy, so the caller can read it while connections add more.
  return impl_->requests;
}

unsigned short closed_port() {
  boost::asio::io_context ioc;
  tcp::acceptor a(ioc, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  // Read while still bound; after `close` there is no endpoint to ask.
  auto p = a.local_endpoint().port();
  a.close();
  return p;
}

bool accepts_connections(unsigned short port) {
  boost::asio::io_context io;
  tcp::socket s(io);
  boost::system::error_code ec;
  s.connect({boost::asio::ip::address_v4::loopback(), port}, ec);
  return !ec;
}

}  // namespace quorvane::aws::testing
