/*
 * Decodes minisign keys and signatures and checks a file against them. The two parsers undo two
 * layers of Base64, the outer one around the whole file and the inner one on its data lines, and
 * check lengths before copying bytes into fixed arrays. verify_file then takes their results and
 * makes two Ed25519 checks, first over the contents and then over the signature with its trusted
 * comment. Failures come back as error values with a readable reason.
 */
#include "src/commands/updater/minisign.h"

#include <sodium.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "common/encoding/base64.h"

namespace quorvane::commands::updater::minisign {

namespace {

constexpr const char* kBadKey = "the update public key is unusable: ";
constexpr const char* kBadSignature = "the update's signature is unreadable: ";
constexpr const char* kOtherKey = "the update was signed with another key";
constexpr const char* kMismatch = "the update's signature does not match its contents";
constexpr const char* kBadGlobal = "the update's trusted comment does not match its signature";
constexpr const char* kUnreadable = "cannot read the downloaded update: ";
constexpr const char* kNoSodium = "the signature library cannot be started";
constexpr std::string_view kUntrusted = "untrusted comment:";
// Ends with its space because parse_signature cuts exactly this many characters off the line.
constexpr std::string_view kTrusted = "trusted comment: ";

// Splits at line feeds and drops a carriage return before them. Empty lines inside are kept, but a
// final line end adds none: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// The Base64 of a whole file; trailing white space (a line end after copying) is forgiven.
common::Result<std::string> decode_file(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  auto bytes = common::encoding::decode(text);
  if (!bytes) return common::Err{bytes.error()};
  return std::move(bytes).value();
}

// sodium_init returns 1 when it has already run, so calling this before each verification is fine;
// a negative value alone means failure.
bool ready() { return sodium_init() >= 0; }

}  // namespace

common::Result<PublicKey> parse_public_key(std::string_view base64_file) {
  auto file = decode_file(base64_file);
  if (!file) return common::Err{kBadKey + file.error()};
  std::string key_line;
  for (const std::string& line : lines_of(*file)) {
    // The first line that is neither empty nor an untrusted comment is taken as the key, so the
    // comment may be absent.
    if (line.empty() || line.rfind(kUntrusted, 0) == 0) continue;
    key_line = line;
    break;
  }
  auto raw = common::encoding::decode(key_line);
  if (!raw) return common::Err{kBadKey + raw.error()};
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key. The size is tested
  // first, which keeps the indexing and the copies below in range.
  if (raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return common::Err{std::string(kBadKey) + "not an Ed25519 minisign key"};
  }
  PublicKey k;
  std::memcpy(k.key_id.data(), raw->data() + 2, 8);
  std::memcpy(k.key.data(), raw->data() + 10, 32);
  return k;
}

common::Result<Signature> parse_signature(std::string_view base64_file) {
  auto file = decode_file(base64_file);
  if (!file) return common::Err{kBadSignature + file.error()};
  auto lines = lines_of(*file);
  // Lines are taken by position, so both comments must stand in their places; lines after the
  // fourth are ignored.
  if (lines.size() < 4 || lines[0].rfind(kUntrusted, 0) != 0 || lines[2].rfind(kTrusted, 0) != 0) {
    return common::Err{std::string(kBadSignature) + "not a minisign signature file"};
  }
  auto raw = common::encoding::decode(lines[1]);
  if (!raw) return common::Err{kBadSignature + raw.error()};
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
  if (raw->size() != 74 || (*raw)[0] != 'E' || ((*raw)[1] != 'D' && (*raw)[1] != 'd')) {
    return common::Err{std::string(kBadSignature) + "unknown signature algorithm"};
  }
  auto global = common::encoding::decode(lines[3]);
  if (!global) return common::Err{kBadSignature + global.error()};
  if (global->size() != 64) return common::Err{std::string(kBadSignature) + "global signature of the wrong length"};
  Signature s;
  s.prehashed = (*raw)[1] == 'D';
  std::memcpy(s.key_id.data(), raw->data() + 2, 8);
  std::memcpy(s.signature.data(), raw->data() + 10, 64);
  // The global signature covers the comment without its prefix, so the prefix must go before
  // verification.
  s.trusted_comment = lines[2].substr(kTrusted.size());
  std::memcpy(s.global_signature.data(), global->data(), 64);
  return s;
}

common::Status verify_file(const PublicKey& key, const Signature& sig,
                           const std::filesystem::path& file) {
  if (!ready()) return common::Err{std::string(kNoSodium)};
  // Comparing ids first gives a clearer reason than a failed signature check would.
  if (key.key_id != sig.key_id) return common::Err{std::string(kOtherKey)};

  std::ifstream in(file, std::ios::binary);
  if (!in) return common::Err{kUnreadable + file.filename().string()};
  std::vector<unsigned char> message;
  if (sig.prehashed) {
    crypto_generichash_state st;
    crypto_generichash_init(&st, nullptr, 0, crypto_generichash_BYTES_MAX);
    // Hashing in 64 KiB pieces keeps memory use constant; the legacy form signs the contents
    // themselves and needs the whole file in memory.
    std::vector<char> buf(1 << 16);
    while (in) {
      in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
      // The last read is usually short and ends the loop, but its bytes still count: a file of
      // 70000 bytes gives 65536 and then 4464.
      if (in.gcount() > 0) {
        crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(buf.data()),
                                  static_cast<unsigned long long>(in.gcount()));
      }
    }
    message.resize(crypto_generichash_BYTES_MAX);
    crypto_generichash_final(&st, message.data(), message.size());
  } else {
    message.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Tested before the signature, so a disk error is not reported as a mismatch.
  if (in.bad()) return common::Err{kUnreadable + file.filename().string()};
  if (crypto_sign_verify_detached(sig.signature.data(), message.data(), message.size(),
                                  key.key.data()) != 0) {
    return common::Err{std::string(kMismatch)};
  }
  // Signing these bytes together ties the trusted comment to this signature; a comment moved from
  // another update fails here.
  std::vector<unsigned char> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0) {
    return common::Err{std::string(kBadGlobal)};
  }
  return {};
}

}  // namespace quorvane::commands::updater::minisign
