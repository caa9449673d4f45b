/*
 * Hashes byte strings through OpenSSL and checksums them through zlib. One-shot and incremental
 * digests pick their method from the same lookup, which keeps each one in a function static after
 * its first use. The incremental hasher owns an OpenSSL context that is initialised on
 * construction and again after each result, so input can follow at once. A failed OpenSSL digest
 * or HMAC call aborts the process, so callers get no error value to test.
 */
#include "common/crypto/digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <zlib.h>

#include <climits>
#include <cstdlib>
#include <utility>

namespace common::crypto {
namespace {

// The provider's implementation, fetched once. The built-in EVP_md5() and the like are
// looked up in the provider's method store again on every digest initialisation, which
// costs more than hashing a key of a few bytes; a fetched one is used as it is.
const EVP_MD* fetched(const char* name, const EVP_MD* fallback) {
  // The reference gained here is not released, because the callers in md_for hold the pointer in
  // statics for the life of the process.
  const EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  return md ? md : fallback;
}

// Each case has its own static, so only the algorithms in use are fetched, and C++ runs each
// initialiser once even when threads arrive together.
const EVP_MD* md_for(Algorithm a) {
  switch (a) {
    case Algorithm::kMd5: {
      static const EVP_MD* md = fetched("MD5", EVP_md5());
      return md;
    }
    case Algorithm::kSha1: {
      static const EVP_MD* md = fetched("SHA1", EVP_sha1());
      return md;
    }
    case Algorithm::kSha256: {
      static const EVP_MD* md = fetched("SHA256", EVP_sha256());
      return md;
    }
  }
  std::abort();
}

// OpenSSL's digest calls return 1 on success. Unlike assert, this test also stays in builds with
// NDEBUG.
void check(int ok) {
  if (ok != 1) std::abort();
}

std::string one_shot(Algorithm a, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  check(EVP_Digest(data.data(), data.size(), out, &len, md_for(a), nullptr));
  return std::string(reinterpret_cast<char*>(out), len);
}

EVP_MD_CTX* as_ctx(void* p) { return static_cast<EVP_MD_CTX*>(p); }

}  // namespace

std::string md5(std::string_view data) { return one_shot(Algorithm::kMd5, data); }
std::string sha1(std::string_view data) { return one_shot(Algorithm::kSha1, data); }
std::string sha256(std::string_view data) { return one_shot(Algorithm::kSha256, data); }

std::string hmac_sha256(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // HMAC takes the key length as an int, so a longer key would not survive the cast below.
  if (key.size() > static_cast<std::size_t>(INT_MAX)) std::abort();
  // Pass a real pointer even for an empty key: OpenSSL may refuse a null one.
  static const unsigned char kEmpty = 0;
  const void* k = key.empty() ? static_cast<const void*>(&kEmpty) : key.data();
  if (HMAC(md_for(Algorithm::kSha256), k, static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len) == nullptr) {
    std::abort();
  }
  return std::string(reinterpret_cast<char*>(out), len);
}

Hasher::Hasher(Algorithm algorithm) : ctx_(EVP_MD_CTX_new()), algorithm_(algorithm) {
  if (ctx_ == nullptr) std::abort();
  check(EVP_DigestInit_ex(as_ctx(ctx_), md_for(algorithm_), nullptr));
}

Hasher::~Hasher() { EVP_MD_CTX_free(as_ctx(ctx_)); }

// The source is left with a null context, which EVP_MD_CTX_free ignores when the source is
// destroyed.
Hasher::Hasher(Hasher&& other) noexcept
    : ctx_(std::exchange(other.ctx_, nullptr)), algorithm_(other.algorithm_) {}

Hasher& Hasher::operator=(Hasher&& other) noexcept {
  // Without this test a self-move would free the context and then store the freed pointer back.
  if (this != &other) {
    EVP_MD_CTX_free(as_ctx(ctx_));
    ctx_ = std::exchange(other.ctx_, nullptr);
    algorithm_ = other.algorithm_;
  }
  return *this;
}

Hasher& Hasher::update(std::string_view data) {
  check(EVP_DigestUpdate(as_ctx(ctx_), data.data(), data.size()));
  return *this;
}

std::string Hasher::finish() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  check(EVP_DigestFinal_ex(as_ctx(ctx_), out, &len));
  // A finalised context takes no more updates until it is initialised again; algorithm_ is kept
  // for this call.
  check(EVP_DigestInit_ex(as_ctx(ctx_), md_for(algorithm_), nullptr));
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // Where char is signed, 0xA0 would be negative and so would the table index; as unsigned it
    // gives 10 and 0, hence "a0".
    auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::uint32_t crc32(std::string_view data, std::uint32_t previous) {
  // zlib undoes and reapplies the final inversion itself, so a finished checksum can be passed in
  // as it is. Empty data skips the loop and returns previous unchanged, and zlib never sees a null
  // pointer, for which it would return 0.
  uLong crc = previous;
  const auto* p = reinterpret_cast<const Bytef*>(data.data());
  std::size_t left = data.size();
  // zlib takes a uInt length; feed larger inputs in pieces.
  while (left > 0) {
    uInt n = left > (1u << 30) ? (1u << 30) : static_cast<uInt>(left);
    crc = ::crc32(crc, p, n);
    p += n;
    left -= n;
  }
  return static_cast<std::uint32_t>(crc);
}

}  // namespace common::crypto
