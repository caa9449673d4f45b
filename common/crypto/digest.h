// Message digests and checksums over byte strings.
//
//   md5, sha1, sha256     raw digests (16, 20, 32 bytes) through OpenSSL
//   hmac_sha256           raw 32-byte HMAC-SHA256 of `data` under `key`
//   Hasher                the same three digests fed in pieces: update()* then finish()
//   to_hex                lower-case hexadecimal of any bytes
//   crc32                 CRC-32 (IEEE 802.3, as zlib and gzip); pass the previous value to
//                         continue a running checksum
//   fnv1a_32              32-bit FNV-1a; pass the previous value to continue
//
// Bytes travel in std::string / std::string_view. All functions are pure and thread-safe; a
// Hasher is a single-owner object (not shared between threads without a lock). A failure
// inside OpenSSL here can only mean memory exhaustion or a broken library, and aborts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace common::crypto {

enum class Algorithm { kMd5, kSha1, kSha256 };

std::string md5(std::string_view data);
std::string sha1(std::string_view data);
std::string sha256(std::string_view data);
std::string hmac_sha256(std::string_view key, std::string_view data);

// Incremental digest. finish() returns the digest and leaves the Hasher ready for new input.
// A moved-from Hasher may only be destroyed or assigned to.
class Hasher {
 public:
  explicit Hasher(Algorithm algorithm);
  ~Hasher();
  Hasher(Hasher&& other) noexcept;
  Hasher& operator=(Hasher&& other) noexcept;
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  Hasher& update(std::string_view data);
  std::string finish();

 private:
  void* ctx_;  // EVP_MD_CTX, kept out of this header
  Algorithm algorithm_;
};

std::string to_hex(std::string_view bytes);

std::uint32_t crc32(std::string_view data, std::uint32_t previous = 0);

inline constexpr std::uint32_t kFnv1a32Offset = 2166136261u;
inline constexpr std::uint32_t kFnv1a32Prime = 16777619u;

constexpr std::uint32_t fnv1a_32(std::string_view data, std::uint32_t previous = kFnv1a32Offset) {
  std::uint32_t h = previous;
  for (char c : data) {
    h ^= static_cast<unsigned char>(c);
    h *= kFnv1a32Prime;
  }
  return h;
}

}  // namespace common::crypto
