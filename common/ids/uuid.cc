/*
 * Makes UUIDs from random bytes, a SHA-1 digest or a timestamp, and converts them to and from
 * text. Each maker fills the bytes first and stamps version and variant last, because the stamp
 * overwrites bits in bytes 6 and 8. The parsers check only length, hyphens and digits, so a text
 * with an unusual version or variant is still accepted. No state is kept between calls, and
 * failures come back as one of the fixed texts below.
 */
#include "common/ids/uuid.h"

#include <openssl/rand.h>

#include <chrono>

#include "common/crypto/digest.h"

namespace common::ids {
namespace {

constexpr char kRandomFailed[] = "random source failed";
constexpr char kBadLength[] = "UUID must be 36 characters";
constexpr char kBadHyphen[] = "UUID hyphens must be at offsets 8, 13, 18 and 23";
constexpr char kBadDigit[] = "UUID has a character that is not a hexadecimal digit";
constexpr char kTimeOutOfRange[] = "time is outside the range of a version 7 UUID";

constexpr std::int64_t kMaxV7Millis = (std::int64_t{1} << 48) - 1;

// Replaces the high nibble of byte 6 and the top two bits of byte 8 and keeps the rest: with
// version 4, 0xAB becomes 0x4B and 0xFF becomes 0xBF.
void set_version_and_variant(Uuid& u, int version) {
  u.bytes[6] = static_cast<std::uint8_t>((u.bytes[6] & 0x0F) | (version << 4));
  u.bytes[8] = static_cast<std::uint8_t>((u.bytes[8] & 0x3F) | 0x80);
}

// RAND_bytes can report failure as 0 or -1, so the result is compared with 1; a plain truth test
// would take -1 for success.
bool fill_random(std::uint8_t* p, int n) { return RAND_bytes(p, n) == 1; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_hyphen_offset(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

std::string Uuid::to_string() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    // Two digits per byte plus the hyphens already written put these at text offsets 8, 13, 18 and
    // 23.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

common::Result<Uuid, std::string> new_v4() {
  Uuid u;
  if (!fill_random(u.bytes.data(), 16)) return common::Err{std::string(kRandomFailed)};
  set_version_and_variant(u, 4);
  return u;
}

std::string new_v4_text() {
  auto id = new_v4();
  return id ? id->to_string() : std::string();
}

Uuid new_v5(const Uuid& name_space, std::string_view name) {
  crypto::Hasher h(crypto::Algorithm::kSha1);
  h.update(std::string_view(reinterpret_cast<const char*>(name_space.bytes.data()), 16));
  h.update(name);
  std::string digest = h.finish();
  Uuid u;
  // SHA-1 yields 20 bytes; the last four are dropped.
  for (std::size_t i = 0; i < 16; ++i) u.bytes[i] = static_cast<std::uint8_t>(digest[i]);
  set_version_and_variant(u, 5);
  return u;
}

common::Result<Uuid, std::string> new_v7() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return new_v7_at(ms);
}

common::Result<Uuid, std::string> new_v7_at(std::int64_t unix_ms) {
  if (unix_ms < 0 || unix_ms > kMaxV7Millis) return common::Err{std::string(kTimeOutOfRange)};
  Uuid u;
  auto t = static_cast<std::uint64_t>(unix_ms);
  // Most significant byte first, with shifts 40, 32 down to 0, so that comparing bytes compares
  // times.
  for (int i = 0; i < 6; ++i) u.bytes[i] = static_cast<std::uint8_t>(t >> (40 - 8 * i));
  if (!fill_random(u.bytes.data() + 6, 10)) return common::Err{std::string(kRandomFailed)};
  set_version_and_variant(u, 7);
  return u;
}

common::Result<Uuid, std::string> parse(std::string_view text) {
  if (text.size() != 36) return common::Err{std::string(kBadLength)};
  Uuid u;
  std::size_t out = 0;
  // The step depends on what is read: one for a hyphen, two for a digit pair. Every group has an
  // even number of digits, so a pair never straddles a hyphen offset, and the last one starts at
  // 34, which keeps `i + 1` inside the text.
  for (std::size_t i = 0; i < 36;) {
    if (is_hyphen_offset(i)) {
      if (text[i] != '-') return common::Err{std::string(kBadHyphen)};
      ++i;
      continue;
    }
    int hi = hex_value(text[i]);
    int lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) {
      // A hyphen in a digit's place is a misplaced hyphen, not a bad digit.
      if (text[i] == '-' || text[i + 1] == '-') return common::Err{std::string(kBadHyphen)};
      return common::Err{std::string(kBadDigit)};
    }
    u.bytes[out++] = static_cast<std::uint8_t>(hi << 4 | lo);
    i += 2;
  }
  return u;
}

common::Result<Uuid, std::string> parse_any(std::string_view text) {
  constexpr std::string_view kUrn = "urn:uuid:";
  if (text.size() == 32) {
    Uuid u;
    for (std::size_t i = 0; i < 16; ++i) {
      int hi = hex_value(text[2 * i]);
      int lo = hex_value(text[2 * i + 1]);
      if (hi < 0 || lo < 0) return common::Err{std::string(kBadDigit)};
      u.bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return u;
  }
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    return parse(text.substr(1, 36));
  }
  if (text.size() == kUrn.size() + 36) {
    bool prefix = true;
    for (std::size_t i = 0; i < kUrn.size(); ++i) {
      char c = text[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      prefix = prefix && c == kUrn[i];
    }
    if (prefix) return parse(text.substr(kUrn.size()));
  }
  // Whatever matched no other form ends here, so a 45-character text with a wrong prefix gets the
  // length error.
  return parse(text);
}

}  // namespace common::ids
