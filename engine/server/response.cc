#include "engine/server/response.h"

#include "engine/server/wire_texts.h"

#include <openssl/rand.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "common/crypto/digest.h"
#include "common/ids/uuid.h"
#include "common/text/ascii.h"

namespace tessaloy::server {

namespace {

constexpr std::string_view kRequestIdHeader = "x-amzn-requestid";
constexpr std::string_view kCrc32Header = "x-amz-crc32";
constexpr size_t kRequestIdLength = 52;

constexpr char kHexDigits[] = "0123456789ABCDEF";

void append_upper_hex(std::string& out, const common::ids::Uuid& id) {
  char hex[2 * sizeof id.bytes];
  for (std::size_t i = 0; i < sizeof id.bytes; ++i) {
    hex[2 * i] = kHexDigits[id.bytes[i] >> 4];
    hex[2 * i + 1] = kHexDigits[id.bytes[i] & 0xF];
  }
  out.append(hex, sizeof hex);
}

common::ids::Uuid v7_or_v4() {
  // The random source failing is not a reason to refuse an answer; a v4 from the same
  // source is tried, and as a last resort the time-free zero id keeps the header's form.
  if (auto id = common::ids::new_v7()) return *id;
  if (auto id = common::ids::new_v4()) return *id;
  return common::ids::Uuid{};
}

// Request ids name requests in logs and support cases; they need to be unique, not secret.
// Two calls into the system's random source per answer cost more than the rest of the
// headers, so each thread seeds a generator from that source once and draws the ids' random
// bits from it. A forked child draws from a fresh seed, never its parent's sequence.
std::atomic<unsigned> fork_generation{0};
std::once_flag fork_hook;

class IdBits {
 public:
  // False when the random source cannot seed the generator.
  bool ready() {
    unsigned generation = fork_generation.load(std::memory_order_relaxed);
    if (seeded_ && generation == generation_) return true;
    std::call_once(fork_hook, [] {
      ::pthread_atfork(nullptr, nullptr, [] { fork_generation.fetch_add(1, std::memory_order_relaxed); });
    });
    std::array<std::uint8_t, sizeof state_> seed{};
    if (RAND_bytes(seed.data(), static_cast<int>(seed.size())) != 1) return false;
    std::memcpy(state_, seed.data(), sizeof state_);
    if ((state_[0] | state_[1] | state_[2] | state_[3]) == 0) state_[0] = 1;  // xoshiro's one bad state
    generation_ = generation;
    seeded_ = true;
    return true;
  }

  // xoshiro256**.
  std::uint64_t next() {
    const std::uint64_t result = rotl(state_[1] * 5, 7) * 9;
    const std::uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = rotl(state_[3], 45);
    return result;
  }

 private:
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

  std::uint64_t state_[4] = {};
  unsigned generation_ = 0;
  bool seeded_ = false;
};

thread_local IdBits id_bits;

// A version-7 UUID of `unix_ms` with its random bits from the thread's generator.
common::ids::Uuid v7_from(std::uint64_t unix_ms, IdBits& bits) {
  common::ids::Uuid u;
  for (int i = 0; i < 6; ++i) u.bytes[i] = static_cast<std::uint8_t>(unix_ms >> (40 - 8 * i));
  std::uint64_t a = bits.next(), b = bits.next();
  for (int i = 0; i < 2; ++i) u.bytes[6 + i] = static_cast<std::uint8_t>(a >> (8 * i));
  for (int i = 0; i < 8; ++i) u.bytes[8 + i] = static_cast<std::uint8_t>(b >> (8 * i));
  u.bytes[6] = static_cast<std::uint8_t>((u.bytes[6] & 0x0F) | 0x70);
  u.bytes[8] = static_cast<std::uint8_t>((u.bytes[8] & 0x3F) | 0x80);
  return u;
}

}  // namespace

std::string new_request_id() {
  std::string id;
  id.reserve(2 * 2 * sizeof(common::ids::Uuid::bytes));
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  if (ms >= 0 && ms < (std::int64_t{1} << 48) && id_bits.ready()) {
    append_upper_hex(id, v7_from(static_cast<std::uint64_t>(ms), id_bits));
    append_upper_hex(id, v7_from(static_cast<std::uint64_t>(ms), id_bits));
  } else {
    append_upper_hex(id, v7_or_v4());
    append_upper_hex(id, v7_or_v4());
  }
  id.resize(kRequestIdLength);
  return id;
}

bool is_visible_ascii(std::string_view s) {
  std::size_t i = 0;
  // Eight bytes at a time while every one is in 32..126 (a tab, or any other byte, is left
  // to the byte loop): a signed header's value is a few hundred bytes.
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, sizeof w);
    const std::uint64_t below_space = (w - 0x20 * kOnes) & ~w & kHighs;
    const std::uint64_t above_tilde = ((w + kOnes) | w) & kHighs;
    if (below_space | above_tilde) break;
  }
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  return true;
}

Headers::const_iterator find_header(const Headers& headers, std::string_view name) {
  for (auto it = headers.begin(); it != headers.end(); ++it) {
    auto n = it->name_string();
    if (n.size() == name.size() && common::text::iequals_ascii({n.data(), n.size()}, name)) return it;
  }
  return headers.end();
}

std::optional<std::string_view> visible_header(const Headers& headers, std::string_view name) {
  auto it = find_header(headers, name);
  if (it == headers.end()) return std::nullopt;
  std::string_view value(it->value().data(), it->value().size());
  if (!is_visible_ascii(value)) return std::nullopt;
  return value;
}

void add_dynamo_headers(Response& response, std::string_view body) {
  response.set(kRequestIdHeader, new_request_id());
  response.set(kCrc32Header, std::to_string(common::crypto::crc32(body)));
  response.set(http::field::content_length, std::to_string(body.size()));
}

Response dynamo_response(uint16_t status, std::string_view content_type, std::string body) {
  Response res{static_cast<http::status>(status), 11};
  res.set(http::field::content_type, content_type);
  add_dynamo_headers(res, body);
  res.body() = std::move(body);
  return res;
}

Response dynamo_response_raw(uint16_t status, std::string_view body) {
  Response res{static_cast<http::status>(status), 11};
  add_dynamo_headers(res, body);
  res.body() = std::string(body);
  return res;
}

Response serialization_exception_bare(std::string_view content_type) {
  return dynamo_response(400, content_type, wire_texts::type_only_body(wire_texts::kSerialization));
}

}  // namespace tessaloy::server
