/*
 * Turns a request into a body, a MIME type and, for pages, a policy. serve decodes the path, tries
 * it as an exact key, with .html added and as a directory, and otherwise falls back to
 * /index.html. request_path leaves escapes undecoded, so an escaped ? or # in an address is not
 * mistaken for a delimiter when its result goes to serve.
 */
#include "src/shell/content_server.h"

#include <cctype>
#include <cstdio>

#include "common/text/ascii.h"

namespace quorvane::shell::content {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Replaces each invalid UTF-8 sequence by U+FFFD.
std::string utf8_lossy(std::string_view s) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = s[i];
    // The top bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes. Stray
    // continuation bytes and values from 0xF8 up give 0, which is invalid.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // Also keeps the loop below from reading past the end when the input stops inside a sequence.
    bool ok = len > 0 && i + len <= s.size();
    uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t j = 1; ok && j < len; ++j) {
      unsigned char cc = s[i + j];
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (ok) {
      // Overlong forms, surrogates and values past U+10FFFF are invalid too.
      if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
          (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
        ok = false;
      }
    }
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += kReplacement;
      // Skip the lead byte and any continuation bytes that belong to the broken sequence.
      ++i;
      // len bounds how much is skipped: for ED A0 80 it starts at 3, both continuation bytes go,
      // and one U+FFFD stands for the three. A byte that is no continuation stays and is decoded
      // next.
      while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && len > 1) {
        ++i;
        --len;
      }
    }
  }
  return out;
}

}  // namespace

// Decodes all escapes to bytes before looking at UTF-8, because one character may span several
// escapes, as in %C3%A9. It makes a single pass: %2541 becomes %41, not A.
std::string percent_decode(std::string_view path) {
  std::string bytes;
  bytes.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    // Both digits must exist: in "/%4" the % is at 1 and 1 + 2 is not below the size 3, so it is
    // copied unchanged.
    if (path[i] == '%' && i + 2 < path.size() && hex_value(path[i + 1]) >= 0 && hex_value(path[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2]));
      i += 2;
    } else {
      bytes += path[i];
    }
  }
  return utf8_lossy(bytes);
}

std::string mime_type(std::string_view key) {
  struct Entry {
    std::string_view ext;
    std::string_view mime;
  };
  static constexpr Entry kTypes[] = {
      {".html", "text/html"},         {".js", "text/javascript"},   {".mjs", "text/javascript"},
      {".css", "text/css"},           {".json", "application/json"}, {".map", "application/json"},
      {".svg", "image/svg+xml"},      {".png", "image/png"},        {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},        {".gif", "image/gif"},        {".webp", "image/webp"},
      {".ico", "image/x-icon"},       {".woff2", "font/woff2"},     {".woff", "font/woff"},
      {".ttf", "font/ttf"},           {".otf", "font/otf"},         {".wasm", "application/wasm"},
      {".txt", "text/plain"},
  };
  // Only the last segment is searched, so the dot in "/assets.dir/noext" does not count as an
  // extension.
  size_t slash = key.rfind('/');
  std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext = common::text::to_lower_ascii(name.substr(dot));
    for (const Entry& e : kTypes) {
      if (e.ext == ext) return std::string(e.mime);
    }
  }
  return "application/octet-stream";
}

// Without "://" the input is taken as a path already; with it, everything before the first slash
// after the scheme is dropped, and an address with no slash there yields "/".
std::string request_path(std::string_view uri) {
  size_t scheme_end = uri.find("://");
  std::string_view rest = scheme_end == std::string_view::npos ? uri : uri.substr(scheme_end + 3);
  if (scheme_end != std::string_view::npos) {
    size_t slash = rest.find('/');
    rest = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  }
  size_t end = rest.find_first_of("?#");
  if (end != std::string_view::npos) rest = rest.substr(0, end);
  return std::string(rest);
}

std::optional<Served> serve(const ContentTable& table, const PolicyConfig& policy, std::string_view raw_path) {
  std::string path = percent_decode(raw_path);
  // The candidates add the slash back, so it is removed here. "/" and "" both end up as
  // index.html.
  if (!path.empty() && path[0] == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  // The order decides: for "docs" an exact "/docs" wins over "/docs.html", which wins over
  // "/docs/index.html".
  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html"};
  Served out;
  std::optional<std::string> body;
  for (const std::string& key : candidates) {
    // A stream that does not decompress counts as a missing key.
    if ((body = lookup(table, key))) {
      out.key = key;
      break;
    }
  }
  if (!body) {
#ifndef NDEBUG
    std::fprintf(stderr, "[content] asset not found, serving index.html: %s\n", path.c_str());
#endif
    body = lookup(table, "/index.html");
    if (!body) return std::nullopt;
    // The key becomes that of the page actually sent, so the MIME type and policy below fit the
    // body and not the requested path.
    out.key = "/index.html";
  }
  out.body = std::move(*body);
  out.mime = mime_type(out.key);
  if (out.key.ends_with(".html")) {
    out.csp = content_security_policy(policy, page_script_hashes(table, out.key));
  }
  return out;
}

}  // namespace quorvane::shell::content
