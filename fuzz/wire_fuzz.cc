// The wire server's HTTP/1.1 path from raw bytes: the request head (the same parser and
// limits as a connection), the head screen, then the router with its content-type and
// UTF-8 checks and the dispatch on the fixture database. Every answer must serialise as a
// well-formed HTTP response, and an answer of a JSON type must carry a JSON body.
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include "common/json/record.h"
#include "engine/server/router.h"
#include "fuzz/engine_fixture.h"
#include "fuzz/fuzz_support.h"

namespace {

namespace http = boost::beast::http;
using quorvane::fuzz::require;
using tessaloy::server::Response;

// The connection's limit on a request head.
constexpr uint32_t kHeaderLimit = 64 * 1024;

// Serialises `res` as the connection writes it (no payload preparation: the router sets the
// length itself), then reads the bytes back as a client would.
void check_response(const Response& res, std::string_view input) {
  http::response_serializer<http::string_body> sr(res);
  boost::beast::error_code ec;
  std::string wire;
  do {
    sr.next(ec, [&](boost::beast::error_code&, const auto& buffers) {
      for (auto b : boost::beast::buffers_range_ref(buffers))
        wire.append(static_cast<const char*>(b.data()), b.size());
      sr.consume(boost::beast::buffer_bytes(buffers));
    });
  } while (!ec && !sr.is_done());
  require(!ec, "a response that does not serialise", input);

  http::response_parser<http::string_body> back;
  back.eager(true);
  back.body_limit(boost::none);
  size_t used = back.put(boost::asio::buffer(wire), ec);
  if (!ec && !back.is_done()) back.put_eof(ec);
  require(!ec && back.is_done(), "a response that is not well-formed HTTP", wire);
  require(used == wire.size(), "a response longer than its framing says", wire);
  require(back.get().result_int() == res.result_int(), "a response read back with another status", wire);
  require(back.get().body() == res.body(), "a response read back with another body", wire);

  auto type = res[http::field::content_type];
  if (type.starts_with("application/x-amz-json-1.0") || type.starts_with("application/json"))
    require(common::json::parse(res.body()).ok(), "a JSON response whose body is not JSON", res.body());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = quorvane::fuzz::as_text(data, size);
  http::request_parser<http::string_body> parser;
  parser.header_limit(kHeaderLimit);
  parser.body_limit(tessaloy::server::kBodyLimit);
  parser.eager(true);
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(input.data(), input.size()), ec);
  if (ec || !parser.is_header_done()) return 0;

  auto db = quorvane::fuzz::fixture_database();
  tessaloy::server::Router router(db);
  if (auto refusal = router.screen(parser.get())) {
    check_response(*refusal, input);
    return 0;
  }
  // A body cut short waits for more bytes; at the end of the input the connection would
  // close without an answer.
  if (!parser.is_done()) return 0;
  Response res = router.handle(parser.get());
  check_response(res, input);
  return 0;
}
