// Answers a request of the content scheme from the embedded table: the lookup fallbacks, the
// MIME type and, for pages, the content security policy. No GTK here; the web-view layer turns
// the answer into a response.
//
// Thread safety: pure functions over the immutable table.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "src/shell/app_context.h"
#include "src/shell/content_table.h"

namespace quorvane::shell::content {

struct Served {
  std::string key;   // the table key that was served, "/index.html"
  std::string mime;
  std::optional<std::string> csp;  // only for pages
  std::string body;
};

// Percent-decodes a request path (malformed escapes kept as they are, invalid UTF-8 replaced
// by U+FFFD).
std::string percent_decode(std::string_view path);

// The MIME type of a key, chosen from its extension.
std::string mime_type(std::string_view key);

// The path of a request address of the content scheme ("quorvane://localhost/a/b?x#y" -> "/a/b").
std::string request_path(std::string_view uri);

// Serves a request path; nothing only when not even "/index.html" can be served.
std::optional<Served> serve(const ContentTable& table, const PolicyConfig& policy, std::string_view path);

}  // namespace quorvane::shell::content
