/*
 * Checks the digests and checksums against known values and against each other. Each digest vector
 * goes through both the one-shot function and a Hasher fed in pieces, which must agree on the same
 * hex text. Running checksums are split in two and compared with the value for the whole text.
 * Since digests are compared as hex, to_hex has a test of its own on fixed bytes.
 */
#include "common/crypto/digest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace common::crypto;

// This string and the next must stay above kDigests, which copies them during initialisation;
// within a file that runs in order of definition.
const std::string kMillionA(1000000, 'a');
// These are 56 bytes (448 bits). Padding adds at least one byte and an 8-byte length, making 65,
// so the message spills into a second 64-byte block.
const std::string k448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

struct DigestVector {
  Algorithm algorithm;
  std::string input;
  std::string hex;
};

// RFC 1321 appendix A.5; FIPS 180 examples (one block, two blocks, a million "a").
const DigestVector kDigests[] = {
    {Algorithm::kMd5, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {Algorithm::kMd5, "a", "0cc175b9c0f1b6a831c399e269772661"},
    {Algorithm::kMd5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {Algorithm::kMd5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {Algorithm::kMd5, kMillionA, "7707d6ae4e027c70eea2a935c2296f21"},
    {Algorithm::kSha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {Algorithm::kSha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {Algorithm::kSha1, k448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {Algorithm::kSha1, kMillionA, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {Algorithm::kSha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {Algorithm::kSha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {Algorithm::kSha256, k448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {Algorithm::kSha256, kMillionA, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

std::string one_shot(Algorithm a, std::string_view in) {
  switch (a) {
    case Algorithm::kMd5: return md5(in);
    case Algorithm::kSha1: return sha1(in);
    case Algorithm::kSha256: return sha256(in);
  }
  // Only a value outside the enum gets here; the empty result matches no vector, so the test would
  // fail.
  return {};
}

TEST(Digest, OneShotAndStreamingMatchVectors) {
  for (const auto& v : kDigests) {
    EXPECT_EQ(to_hex(one_shot(v.algorithm, v.input)), v.hex) << v.input.substr(0, 20);
    // Fed in uneven pieces, including empty ones.
    Hasher h(v.algorithm);
    for (std::size_t i = 0, step = 0; i < v.input.size(); i += step) {
      // The step depends on the offset: pieces of 1, 8, 64 and 512 bytes start at offsets 0, 1, 9
      // and 73, so they do not line up with the 64-byte blocks. It is at least 1, so the loop
      // ends, and substr shortens the last piece.
      step = 1 + (i * 7) % 997;
      h.update("").update(std::string_view(v.input).substr(i, step));
    }
    EXPECT_EQ(to_hex(h.finish()), v.hex) << v.input.substr(0, 20);
  }
}

TEST(Digest, HasherIsReusableAfterFinishAndMovable) {
  Hasher h(Algorithm::kSha256);
  h.update("a");
  EXPECT_EQ(to_hex(h.finish()), to_hex(sha256("a")));
  // The digest of "abc" checked below comes out right only if nothing of the earlier "a" is left.
  // The move happens between update and finish, so the pending input has to travel with the
  // context.
  h.update("abc");
  Hasher moved = std::move(h);
  EXPECT_EQ(to_hex(moved.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Digest, HmacSha256Rfc4231) {
  struct Case {
    std::string key, data, hex;
  };
  // The keys cover lengths below and above SHA-256's 64-byte block, and the last row covers an
  // empty key, which hmac_sha256 replaces with a pointer to a dummy byte.
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      // key longer than the block size is hashed first
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_hex(hmac_sha256(c.key, c.data)), c.hex) << c.data;
}

TEST(Digest, HexIsLowerCaseOfEveryByte) {
  EXPECT_EQ(to_hex(""), "");
  // The explicit length is needed because the leading zero byte would otherwise end the string.
  // The bytes test that leading zero digits are kept and that values above 0x7F work.
  EXPECT_EQ(to_hex(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
}

TEST(Checksum, Crc32Ieee) {
  EXPECT_EQ(crc32(""), 0u);
  EXPECT_EQ(crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(crc32("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
  // Continuing from the checksum of "1234" must equal one pass over "123456789".
  EXPECT_EQ(crc32("56789", crc32("1234")), 0xCBF43926u);
}

TEST(Checksum, Fnv1a32) {
  EXPECT_EQ(fnv1a_32(""), 2166136261u);
  EXPECT_EQ(fnv1a_32("a"), 3826002220u);
  EXPECT_EQ(fnv1a_32("foobar"), 0xbf9cf968u);
  EXPECT_EQ(fnv1a_32("bar", fnv1a_32("foo")), 0xbf9cf968u);
  EXPECT_EQ(fnv1a_32("\xff"), fnv1a_32(std::string(1, static_cast<char>(0xff))));
  // Compiles only while fnv1a_32 can be evaluated as a constant expression.
  static_assert(fnv1a_32("a") == 3826002220u);
}

}  // namespace
