/*
 * Reduces the entries of a request to a 64-bit number by way of their canonical JSON text.
 * request_hash chains the two steps, which can also be called separately. The hashing itself is
 * done by OpenSSL's EVP_MAC interface, and any failure there ends the process instead of returning
 * a number.
 */
#include "engine/actions/transact_write_items/request_hash.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <cstdlib>
#include <memory>

#include "common/json/writer.h"

namespace tessaloy::actions::transact_write_items {

std::string canonical_request_text(const std::vector<TransactWriteItem>& entries) {
  // A failure of the JSON library (memory exhaustion) hashes the empty text, as a request
  // whose form cannot be written has no fingerprint of its own.
  try {
    return common::json::to_string(TransactWriteItem::serialize_list(entries));
  } catch (const std::exception&) {
    return std::string();
  }
}

std::uint64_t hash_canonical_text(std::string_view text) {
  struct MacFree {
    void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
    void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
  };
  // Declared before the context so that it is released after it. A failed fetch leaves the context
  // null too, so one test covers both.
  std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "SIPHASH", nullptr));
  std::unique_ptr<EVP_MAC_CTX, MacFree> ctx(mac ? EVP_MAC_CTX_new(mac.get()) : nullptr);
  // Without a working SipHash the library is broken; nothing sensible can follow.
  if (!ctx) std::abort();

  const std::array<unsigned char, 16> key{};
  size_t out_size = 8;
  unsigned int c_rounds = 1;
  unsigned int d_rounds = 3;
  // The parameters hold the addresses of the three locals above, which must stay alive until
  // EVP_MAC_init has read them.
  OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &out_size),
                         OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
                         OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds), OSSL_PARAM_construct_end()};
  if (EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1) std::abort();

  // Lowest byte first whatever the machine's byte order: a length of 300 gives 44, 1 and then six
  // zeros.
  std::array<unsigned char, 8> length{};
  std::uint64_t n = text.size();
  for (auto& b : length) {
    b = static_cast<unsigned char>(n & 0xff);
    n >>= 8;
  }
  if (EVP_MAC_update(ctx.get(), length.data(), length.size()) != 1 ||
      EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1)
    std::abort();

  std::array<unsigned char, 8> out{};
  size_t written = 0;
  if (EVP_MAC_final(ctx.get(), out.data(), &written, out.size()) != 1 || written != 8) std::abort();
  std::uint64_t h = 0;
  // Runs from the last byte down to the first, so out[0] ends up as the lowest byte of the number.
  for (size_t i = out.size(); i-- > 0;) h = (h << 8) | out[i];
  return h;
}

std::uint64_t request_hash(const std::vector<TransactWriteItem>& entries) {
  return hash_canonical_text(canonical_request_text(entries));
}

}  // namespace tessaloy::actions::transact_write_items
