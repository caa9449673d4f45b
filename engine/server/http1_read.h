// Reading one HTTP/1.1 request from a connection's buffer, free of I/O: the connection reads
// bytes into its buffer and feeds them here, and the wire fuzz target runs the same steps.
//
//   beast::flat_buffer buffer(kReadBufferLimit);   // never holds more than this unparsed
//   RequestParser parser;  limit_head(parser);
//   feed(parser, buffer, ReadPart::head, ec);      // then read more while !ec && !part_done
//
// A parse never throws out of here: Beast's field containers throw std::length_error for a
// name or value beyond 64 KiB, which a chunked body's trailer fields reach (the head limit
// does not cover them); every such failure becomes an error code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "engine/server/response.h"

namespace tessaloy::server {

// Request heads of SDKs are a few kilobytes; this leaves room for long signed headers.
inline constexpr uint32_t kHeaderLimit = 64 * 1024;
// The most a connection's read buffer holds unparsed: a head, or a chunk-size line with a
// chunked body's trailer fields, whose whole section so stays within a head's limit.
inline constexpr std::size_t kReadBufferLimit = kHeaderLimit;

using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

enum class ReadPart { head, whole };

// Sets the head limit; the body limit is set by the caller once the head is judged.
void limit_head(RequestParser& parser);

// Feeds what `buffer` holds to `parser` (eagerly for the whole request) and consumes what
// it took. No error and part_done false: more bytes are needed. A buffer that is full with
// the part still unfinished gives http::error::buffer_overflow.
void feed(RequestParser& parser, boost::beast::flat_buffer& buffer, ReadPart part, boost::beast::error_code& ec);
bool part_done(const RequestParser& parser, ReadPart part);

// The answer to a failed read: 431 for a head or trailer section beyond the limits, 413 for a
// body beyond kBodyLimit (on a path that reads bodies; the fallback's 404 elsewhere), 400
// for any other malformed request. None when the peer went away (nothing to answer).
std::optional<Response> read_refusal(const boost::beast::error_code& ec, ReadPart part, bool reads_body);

// A Transfer-Encoding the server reads: none, or one field that is exactly "chunked". Any
// other coding (gzip, chunked; chunked, chunked) would be read as plain chunked and hand
// the handler bytes it cannot know are encoded: refused with 400 before the body is read.
bool transfer_coding_accepted(const Request& head);
std::optional<Response> transfer_coding_refusal(const Request& head);

}  // namespace tessaloy::server
