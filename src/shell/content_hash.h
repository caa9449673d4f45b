// The hash behind the embedded content table's constant-time lookup, shared by the build-time
// generator and the program so both place every path in the same slot.
//
// Hash and displace: a path falls into bucket `hash(path, key) % buckets`; each bucket holds a
// displacement `d` chosen at build time so that `hash(path, key ^ mix(d)) % slots` is a free slot
// for every path of the bucket.
#pragma once

#include <cstdint>
#include <string_view>

namespace quorvane::shell::content {

// 64-bit FNV-1a over the bytes, seeded, with a final avalanche so nearby seeds diverge.
constexpr uint64_t hash_path(std::string_view path, uint64_t seed) {
  uint64_t h = 0xcbf29ce484222325ULL ^ seed;
  for (char c : path) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

constexpr uint64_t displaced_seed(uint64_t key, uint32_t displacement) {
  return key ^ (0x9e3779b97f4a7c15ULL * (static_cast<uint64_t>(displacement) + 1));
}

}  // namespace quorvane::shell::content
