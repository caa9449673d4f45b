// The wire server's HTTP/1.1 path from raw bytes: the request read as a connection reads it
// (the same bounded buffer, parser, limits and refusals: head, transfer coding, body and
// trailer fields), the head screen, then the router with its content-type and UTF-8 checks
// and the dispatch on the fixture database. Nothing may throw; every answer must serialise
// as a well-formed HTTP response, and an answer of a JSON type must carry a JSON body.
// Inputs reach 100 KB (scripts/fuzz.sh), past the 64 KiB of a head or a trailer section.
#include <algorithm>
#include <cstring>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include "common/json/record.h"
#include "engine/server/http1_read.h"
#include "engine/server/router.h"
#include "fuzz/engine_fixture.h"
#include "fuzz/fuzz_support.h"

namespace {

namespace http = boost::beast::http;
using quorvane::fuzz::require;
using tessaloy::server::Response;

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

// Feeds `input` to `parser` through a buffer of the connection's size, as its reads would
// fill it; the error that ends the part, if any.
boost::beast::error_code read_part(tessaloy::server::RequestParser& parser, boost::beast::flat_buffer& buffer,
                                   std::string_view& input, tessaloy::server::ReadPart part) {
  boost::beast::error_code ec;
  while (!tessaloy::server::part_done(parser, part)) {
    std::size_t n = std::min(input.size(), buffer.max_size() - buffer.size());
    if (n == 0 && buffer.size() == 0) break;  // the input ends: the connection would wait
    auto room = buffer.prepare(n);
    std::memcpy(room.data(), input.data(), n);
    buffer.commit(n);
    input.remove_prefix(n);
    tessaloy::server::feed(parser, buffer, part, ec);
    if (ec) break;
    if (n == 0) break;
  }
  return ec;
}

void check_refusal(const boost::beast::error_code& ec, tessaloy::server::ReadPart part, std::string_view input) {
  auto refusal = tessaloy::server::read_refusal(ec, part, true);
  require(refusal.has_value(), "a read failure without an answer", input);
  require(refusal->result_int() == 400 || refusal->result_int() == 413 || refusal->result_int() == 431,
          "a read failure answered with another status", input);
  check_response(*refusal, input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tessaloy::server::ReadPart;
  const std::string_view whole = quorvane::fuzz::as_text(data, size);
  std::string_view input = whole;
  tessaloy::server::RequestParser parser;
  tessaloy::server::limit_head(parser);
  parser.body_limit(boost::none);
  boost::beast::flat_buffer buffer(tessaloy::server::kReadBufferLimit);
  if (auto ec = read_part(parser, buffer, input, ReadPart::head)) {
    check_refusal(ec, ReadPart::head, whole);
    return 0;
  }
  if (!parser.is_header_done()) return 0;

  auto db = quorvane::fuzz::fixture_database();
  tessaloy::server::Router router(db);
  if (auto refusal = router.screen(parser.get())) {
    check_response(*refusal, whole);
    return 0;
  }
  if (auto refusal = tessaloy::server::transfer_coding_refusal(parser.get())) {
    check_response(*refusal, whole);
    return 0;
  }
  parser.body_limit(tessaloy::server::kBodyLimit);
  if (auto ec = read_part(parser, buffer, input, ReadPart::whole)) {
    check_refusal(ec, ReadPart::whole, whole);
    return 0;
  }
  // A body cut short waits for more bytes; at the end of the input the connection would
  // close without an answer.
  if (!parser.is_done()) return 0;
  Response res = router.handle(parser.get());
  check_response(res, whole);
  return 0;
}
