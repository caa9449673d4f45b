#include "src/mcp/handler.h"

#include "src/lib/app_data_dir.h"

namespace quorvane::mcp::handler {

namespace {

using transport::Json;
using transport::RpcResult;

class QuorvaneMcp : public transport::SessionHandler {
 public:
  explicit QuorvaneMcp(state::McpAppState state) : state_(std::move(state)) {}

  boost::asio::awaitable<RpcResult> initialize(Json params) override {
    Json result = {{"protocolVersion", transport::negotiate_protocol_version(params)},
                   {"capabilities", {{"tools", Json::object()}}},
                   {"serverInfo", {{"name", kServerName}, {"version", lib::kAppVersion}}}};
    co_return result;
  }
  boost::asio::awaitable<RpcResult> list_tools(Json) override { co_return Json{{"tools", Json::array()}}; }
  boost::asio::awaitable<RpcResult> call_tool(Json) override {
    co_return common::Err{RpcError{kInvalidParams, std::string(kToolNotFound)}};
  }

 private:
  state::McpAppState state_;
};

}  // namespace

std::shared_ptr<transport::SessionHandler> make_session_handler(state::McpAppState state) {
  return std::make_shared<QuorvaneMcp>(std::move(state));
}

}  // namespace quorvane::mcp::handler
