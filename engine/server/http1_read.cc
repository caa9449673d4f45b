/*
 * Steps a Beast parser through the buffered bytes of one request and picks the response for a
 * parse that failed. A caller sets the head limit, feeds until part_done() holds, and passes a
 * remaining error to read_refusal().
 */
#include "engine/server/http1_read.h"

#include <stdexcept>
#include <string_view>

#include "common/text/ascii.h"
#include "engine/server/router.h"
#include "engine/server/wire_texts.h"

namespace tessaloy::server {

namespace {

using boost::beast::error_code;
using common::text::trim_blanks;

}  // namespace

void limit_head(RequestParser& parser) { parser.header_limit(kHeaderLimit); }

bool part_done(const RequestParser& parser, ReadPart part) {
  return part == ReadPart::head ? parser.is_header_done() : parser.is_done();
}

void feed(RequestParser& parser, boost::beast::flat_buffer& buffer, ReadPart part, error_code& ec) {
  ec = {};
  // Without eager parsing the parser stops where the head ends, leaving body bytes in the buffer
  // until the whole request is asked for.
  parser.eager(part == ReadPart::whole);
  try {
    while (!part_done(parser, part) && buffer.size() > 0) {
      std::size_t used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      // Not a failure: the bytes not taken stay buffered, and the next feed() offers them again
      // with more behind them.
      if (ec == http::error::need_more) {
        ec = {};
        break;
      }
      if (ec) return;
    }
  } catch (const std::length_error&) {
    // A field beyond what Beast's containers hold.
    ec = http::error::header_limit;
    return;
  } catch (const std::exception&) {
    ec = http::error::bad_value;
    return;
  }
  // Judged only after the parser took what it could: a full buffer has no room for the bytes that
  // would finish the part.
  if (!part_done(parser, part) && buffer.size() >= buffer.max_size()) ec = http::error::buffer_overflow;
}

std::optional<Response> read_refusal(const error_code& ec, ReadPart part, bool reads_body) {
  // The socket's own errors (end of file, reset, closed by a time-out): nobody to answer.
  if (ec.category() != http::make_error_code(http::error::bad_method).category()) return std::nullopt;
  if (ec == http::error::end_of_stream || ec == http::error::partial_message) return std::nullopt;
  // Tested before the part, so an oversized head gets 431 and not the 400 of the next line.
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow) return Router::head_too_large();
  if (part == ReadPart::head) return Router::head_unreadable(ec.message());
  if (ec == http::error::body_limit) {
    if (reads_body) return Router::body_too_large();
    Response res = handle_fallback();
    Router::add_server_headers(res);
    return res;
  }
  return Router::body_unreadable(ec.message());
}

bool transfer_coding_accepted(const Request& head) {
  auto [first, last] = head.equal_range(http::field::transfer_encoding);
  if (first == last) return true;
  // Two fields are refused even if both say chunked, since only the first is compared below.
  if (std::next(first) != last) return false;
  std::string_view value = trim_blanks({first->value().data(), first->value().size()});
  return common::text::iequals_ascii(value, "chunked");
}

std::optional<Response> transfer_coding_refusal(const Request& head) {
  if (transfer_coding_accepted(head)) return std::nullopt;
  return Router::body_unreadable(wire_texts::kUnsupportedTransferCoding);
}

}  // namespace tessaloy::server
