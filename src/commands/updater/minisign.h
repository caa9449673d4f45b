// minisign signatures, checked with libsodium (Ed25519, BLAKE2b-512).
//
// The update public key is the Base64 of a minisign public-key file (two lines: an untrusted
// comment and the key: "Ed", the 8-byte key id and the 32-byte key, in Base64). An update's
// signature is the Base64 of the `.minisig` file that `minisign -S` writes: an untrusted
// comment, the signature line ("ED" for a BLAKE2b-512 prehash of the file, or the legacy
// "Ed" over the file itself, then the key id and 64 signature bytes), the trusted comment,
// and the global signature over the signature bytes followed by the trusted comment.
//
// A signature verifies only when its key id is the key's, the signature over the contents
// holds and the global signature holds.
//
// Pure functions over their inputs (and the file they read); safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quorvane::commands::updater::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = true;  // "ED"
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The key from the Base64 text of a public-key file.
common::Result<PublicKey> parse_public_key(std::string_view base64_file);
// The signature from the Base64 text of a `.minisig` file.
common::Result<Signature> parse_signature(std::string_view base64_file);

// Checks the contents of `file` against the signature; the reason on failure.
common::Status verify_file(const PublicKey& key, const Signature& sig,
                           const std::filesystem::path& file);

}  // namespace quorvane::commands::updater::minisign
