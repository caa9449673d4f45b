/*
 * Signs an HTTP request by reducing it to one canonical text, hashing that, and keying the result
 * with a chain of HMACs derived from the secret key. The URL is split first, then the added
 * headers go in, then the canonical request, the string to sign and the signature are built from
 * them. That order matters: a header added after the canonical text is built is not covered by the
 * signature. No state is kept between calls.
 */
#include "src/aws/sigv4.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <memory>

#include "common/text/ascii.h"
#include "src/aws/http.h"

namespace quorvane::aws::sigv4 {

namespace {

// Used in both the string to sign and the Authorization header, which must name the same
// algorithm.
constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";
// Closes the scope and is also the last input of the key derivation, so both uses must stay the
// same.
constexpr std::string_view kTerminator = "aws4_request";

// Writes the high half of each byte first, so 0xAF gives "af". The digits must stay lower case,
// because the hashes are embedded in text that is itself signed.
std::string to_hex(const unsigned char* p, size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 0xf]);
  }
  return out;
}

// Returns the raw 32 bytes, not hex, since each result serves as the key of the next step. The
// bytes may include zeros, so the string is built with an explicit length.
std::string hmac(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

using common::text::to_lower_ascii;

// Trim both ends and collapse runs of blanks, as the canonical form requires.
std::string canonical_value(std::string_view v) {
  std::string out;
  // A blank is only remembered here and written when the next visible character arrives, so
  // trailing blanks vanish and a run becomes one space: "  a \t b " gives "a b".
  bool pending_space = false;
  for (char c : v) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      // Stays false while nothing has been written, which drops leading blanks.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.push_back(c);
  }
  return out;
}

// The host is lower case and carries a port only when it is not the default; path and query keep
// the percent escapes of the URL.
struct UrlParts {
  std::string host_header;
  std::string path;
  std::string query;
};

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
// Strings handed out by libcurl must go back through curl_free, not delete or free.
struct CurlStrDeleter {
  void operator()(char* p) const { curl_free(p); }
};

// Absent parts and failed lookups both give nullopt. The text is copied while the holder owns the
// libcurl string, so it is released on every path.
std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned flags) {
  char* raw = nullptr;
  if (curl_url_get(u, part, &raw, flags) != CURLUE_OK || raw == nullptr) return std::nullopt;
  std::unique_ptr<char, CurlStrDeleter> holder(raw);
  return std::string(raw);
}

common::Result<UrlParts> split_url(const std::string& url) {
  std::unique_ptr<CURLU, CurlUrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return common::Err{std::string("invalid URL")};
  }
  auto scheme = url_part(u.get(), CURLUPART_SCHEME, 0);
  auto host = url_part(u.get(), CURLUPART_HOST, 0);
  // libcurl also parses other schemes, such as ftp, so the scheme has to be checked separately.
  if (!scheme || !host || (*scheme != "http" && *scheme != "https")) {
    return common::Err{std::string("invalid URL")};
  }
  UrlParts parts;
  parts.host_header = to_lower_ascii(*host);
  // The flag makes libcurl report no port when it is the scheme's default: https with :443 gives
  // the bare host, with :8443 it keeps the port.
  if (auto port = url_part(u.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT)) {
    parts.host_header += ":" + *port;
  }
  parts.path = url_part(u.get(), CURLUPART_PATH, 0).value_or("/");
  if (parts.path.empty()) parts.path = "/";
  parts.query = url_part(u.get(), CURLUPART_QUERY, 0).value_or("");
  return parts;
}

// Sorts the parameters but does not encode them, so they must arrive percent-encoded. For example,
// b=2&a=1 becomes a=1&b=2.
std::string canonical_query(const std::string& query) {
  if (query.empty()) return "";
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t start = 0;
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    std::string pair = query.substr(start, amp == std::string::npos ? std::string::npos
                                                                     : amp - start);
    size_t eq = pair.find('=');
    // A parameter without an equals sign is still written with one, so "flag" becomes "flag=".
    if (eq == std::string::npos) {
      pairs.emplace_back(pair, "");
    } else {
      pairs.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
    }
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  // Sorting whole pairs orders repeated names by their values.
  std::sort(pairs.begin(), pairs.end());
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out.push_back('&');
    out += k + "=" + v;
  }
  return out;
}

// The name passed in must already be lower case, or nothing matches.
bool has_header(const Headers& headers, std::string_view lower_name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return to_lower_ascii(h.first) == lower_name; });
}

}  // namespace

std::string sha256_hex(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return to_hex(digest, sizeof digest);
}

common::Result<std::string> host_header_for(const std::string& url) {
  auto parts = QV_TRY(split_url(url));
  return parts.host_header;
}

// Formats in UTC and drops fractions of a second. The result takes 16 characters plus the
// terminator.
std::string amz_date(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[20];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

common::Status sign(SignableRequest& request, const credentials::Credentials& creds,
                    const SigningParams& params) {
  // The URL is split before anything is changed, so a failure leaves the request as it was.
  auto parts = QV_TRY(split_url(request.url));
  const std::string date_time = amz_date(params.time);
  // Taking the day from the same string as the header keeps the two from disagreeing around
  // midnight.
  const std::string date = date_time.substr(0, 8);

  // Headers we add replace any of the same name the caller set.
  auto drop = [&](std::string_view name) {
    std::erase_if(request.headers, [&](const auto& h) { return to_lower_ascii(h.first) == name; });
  };
  // Without these removals, signing a request a second time would sign its old date and old
  // signature as well.
  drop("x-amz-date");
  drop("authorization");
  request.headers.emplace_back("X-Amz-Date", date_time);
  if (creds.session_token) {
    drop("x-amz-security-token");
    request.headers.emplace_back("X-Amz-Security-Token", *creds.session_token);
  }
  // A Host set by the caller is kept and signed as given.
  if (!has_header(request.headers, "host")) {
    request.headers.emplace_back("Host", parts.host_header);
  }

  // Canonical headers: lower-case names, sorted; repeated names joined with ','.
  std::vector<std::pair<std::string, std::string>> canon;
  for (const auto& [name, value] : request.headers) {
    std::string n = to_lower_ascii(name);
    std::string v = canonical_value(value);
    // Repeated names are joined in the order they appear, so the order of the request's headers
    // matters for them.
    auto it = std::find_if(canon.begin(), canon.end(), [&](const auto& c) { return c.first == n; });
    if (it != canon.end()) {
      it->second += "," + v;
    } else {
      canon.emplace_back(std::move(n), std::move(v));
    }
  }
  // Both texts below are built from this one sorted list, which keeps the signed names in step
  // with the header lines.
  std::sort(canon.begin(), canon.end());
  std::string canonical_headers;
  std::string signed_headers;
  for (const auto& [n, v] : canon) {
    canonical_headers += n + ":" + v + "\n";
    if (!signed_headers.empty()) signed_headers.push_back(';');
    signed_headers += n;
  }

  // Each header line already ends in a newline, so the extra one makes the blank line before the
  // signed names. The path is encoded over its existing escapes, so /a/b%20c is signed as
  // /a/b%2520c.
  std::string canonical_request = request.method + "\n" + http::url_encode(parts.path, /*keep_slash=*/true) + "\n" +
                                  canonical_query(parts.query) + "\n" + canonical_headers +
                                  "\n" + signed_headers + "\n" + sha256_hex(request.body);

  const std::string scope =
      date + "/" + params.region + "/" + params.service + "/" + std::string(kTerminator);
  const std::string string_to_sign = std::string(kAlgorithm) + "\n" + date_time + "\n" + scope +
                                     "\n" + sha256_hex(canonical_request);

  // Each step keys the next with its raw output, in the same order as the scope: day, region,
  // service, terminator. Changing one without the other breaks the signature.
  std::string key = hmac("AWS4" + creds.secret_access_key, date);
  key = hmac(key, params.region);
  key = hmac(key, params.service);
  key = hmac(key, kTerminator);
  const std::string raw_sig = hmac(key, string_to_sign);
  const std::string signature =
      to_hex(reinterpret_cast<const unsigned char*>(raw_sig.data()), raw_sig.size());

  // Added last, because the signature cannot cover the header that carries it.
  request.headers.emplace_back(
      "Authorization", std::string(kAlgorithm) + " Credential=" + creds.access_key_id + "/" +
                           scope + ", SignedHeaders=" + signed_headers +
                           ", Signature=" + signature);
  return {};
}

}  // namespace quorvane::aws::sigv4
