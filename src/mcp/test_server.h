// Test support for the assistant endpoint: a stub tool handler, a running McpServer on a
// free port with it, and a curl client (the real one, /usr/bin/curl) for requests.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "src/lib/runtime.h"
#include "src/mcp/server.h"
#include "src/mcp/transport/session.h"

namespace quorvane::mcp::testing {

// Tools "echo" (answers its arguments as text) and "slow" (answers after `ms` milliseconds).
std::shared_ptr<transport::SessionHandler> make_stub_handler();

struct CurlReply {
  int status = 0;
  std::string headers;  // the response head as received
  std::string body;
  int exit_code = 0;
  // The value of a response header (first, case-insensitive), "" when absent.
  std::string header(const std::string& name) const;
};

// Runs curl with the given arguments (each one argument) and the URL.
CurlReply curl(const std::vector<std::string>& args, const std::string& url);

class StubServer {
 public:
  explicit StubServer(std::string token = std::string(64, 'a'));
  ~StubServer();

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path = "/mcp") const;
  const std::string& token() const { return token_; }
  lib::Runtime& runtime() { return runtime_; }
  server::McpServer& server() { return server_; }

  // Stops and starts again on the same port (a new router: sessions are gone).
  void restart();
  void stop();

  // A POST of a JSON-RPC body with the token and the headers MCP clients send.
  CurlReply post(const std::string& body, const std::vector<std::string>& extra = {}) const;
  // initialize; the new session's id.
  std::string open_session() const;

 private:
  std::string token_;
  lib::Runtime runtime_;
  server::McpServer server_;
  std::uint16_t port_ = 0;
};

}  // namespace quorvane::mcp::testing
