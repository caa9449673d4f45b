/*
 * Turns a map of paths and file bytes into a table that finds a path without probing. build_table
 * collects the keys, tries hash keys until place gives each path its own slot, compresses the
 * files on several threads, then appends path and stream to one blob while recording offsets and
 * script hashes. The slots hold only for a reader that applies the same hash_path and
 * displaced_seed with the chosen hash_key. BuiltTable::view exposes the result as raw pointers
 * into the BuiltTable, without copying the blob.
 */
#include "src/shell/content_builder.h"

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <regex>
#include <thread>

#include "src/shell/content_hash.h"

namespace quorvane::shell::content {

// Refills the mutable vectors on each call, so a ContentTable from an earlier call must not be
// used after a later one. For the same reason calls on one object must not overlap, although the
// method is const.
ContentTable BuiltTable::view() const {
  script_views_.assign(script_hashes.begin(), script_hashes.end());
  page_hash_views_.clear();
  pages_.clear();
  page_hash_views_.reserve(page_hashes.size());
  for (const auto& [page, hashes] : page_hashes) {
    page_hash_views_.emplace_back(hashes.begin(), hashes.end());
  }
  // The pointers are taken in a second pass, when page_hash_views_ is complete. The index stays in
  // step because a std::map iterates in the same order both times.
  size_t i = 0;
  for (const auto& [page, hashes] : page_hashes) {
    pages_.push_back({page, page_hash_views_[i].data(), page_hash_views_[i].size()});
    ++i;
  }
  return ContentTable{reinterpret_cast<const unsigned char*>(blob.data()),
                      records.data(),
                      records.size(),
                      displacements.data(),
                      displacements.size(),
                      hash_key,
                      script_views_.data(),
                      script_views_.size(),
                      pages_.data(),
                      pages_.size()};
}

std::string compress(std::string_view bytes) {
  size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  // Brotli returns 0 when the bound does not fit in size_t.
  if (size == 0) size = bytes.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    // Empty means failure without ambiguity, since Brotli encodes even empty input as a stream of
    // at least one byte.
    return {};
  }
  out.resize(size);
  return out;
}

std::string csp_hash(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  // For 32 digest bytes this is 4 * 11 + 1 = 45: 44 Base64 characters and the NUL that
  // EVP_EncodeBlock writes. The returned n leaves out the NUL.
  unsigned char b64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

std::vector<std::string> inline_scripts(std::string_view html) {
  // Tags are searched in a lower-case copy of the same length, so its offsets also fit html. The
  // bodies are cut from html itself, because a hash must cover the exact bytes of the script.
  std::string lower(html);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // Needs whitespace or the start of the attributes before src, so data-src= does not make a
  // script external.
  static const std::regex src_attr(R"((^|\s)src\s*=)");
  std::vector<std::string> out;
  size_t pos = 0;
  while ((pos = lower.find("<script", pos)) != std::string::npos) {
    size_t tag_end = lower.find('>', pos);
    if (tag_end == std::string::npos) break;
    size_t close = lower.find("</script", tag_end);
    if (close == std::string::npos) break;
    std::string attrs = lower.substr(pos + 7, tag_end - pos - 7);
    if (!std::regex_search(attrs, src_attr)) {
      out.emplace_back(html.substr(tag_end + 1, close - tag_end - 1));
    }
    // Resuming at the closing tag is enough to move on: "</script" does not match "<script"
    // because of the slash.
    pos = close;
  }
  return out;
}

bool is_script_path(std::string_view key) {
  return key.ends_with(".js") || key.ends_with(".mjs");
}

namespace {

// Hash and displace over the keys; false when no displacement fits within the budget.
bool place(const std::vector<std::string>& keys, uint64_t key, std::vector<uint32_t>& disps,
           std::vector<int>& slot_of_key) {
  const size_t n = keys.size();
  // Four keys per bucket on average, rounded up: 501 keys give 504 / 4 = 126 buckets.
  const size_t buckets = std::max<size_t>(1, (n + 3) / 4);
  std::vector<std::vector<size_t>> members(buckets);
  for (size_t i = 0; i < n; ++i) members[hash_path(keys[i], key) % buckets].push_back(i);
  std::vector<size_t> order(buckets);
  for (size_t b = 0; b < buckets; ++b) order[b] = b;
  // The fullest buckets go first, while most slots are free, because all their keys must fit under
  // one displacement. The stable sort keeps ties in index order, so the outcome is reproducible.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return members[a].size() > members[b].size(); });
  std::vector<bool> taken(n, false);
  // Both outputs are reset here, so a retry with another key starts clean.
  disps.assign(buckets, 0);
  slot_of_key.assign(n, -1);
  for (size_t b : order) {
    if (members[b].empty()) continue;
    bool placed = false;
    for (uint32_t d = 0; d < 1'000'000 && !placed; ++d) {
      uint64_t seed = displaced_seed(key, d);
      std::vector<size_t> slots;
      bool ok = true;
      for (size_t i : members[b]) {
        size_t s = hash_path(keys[i], seed) % n;
        // A slot is refused if an earlier bucket holds it or if another key of this bucket just
        // chose it. Slots are marked as taken only after the whole bucket fits, so a failed
        // displacement leaves nothing to undo.
        if (taken[s] || std::find(slots.begin(), slots.end(), s) != slots.end()) {
          ok = false;
          break;
        }
        slots.push_back(s);
      }
      if (!ok) continue;
      for (size_t j = 0; j < slots.size(); ++j) {
        taken[slots[j]] = true;
        slot_of_key[members[b][j]] = static_cast<int>(slots[j]);
      }
      disps[b] = d;
      placed = true;
    }
    if (!placed) return false;
  }
  return true;
}

// Brotli at its highest quality is most of the front end's build time (the code editor's
// workers are megabytes each), so the files are compressed on several threads, largest
// first. The streams are the same as one at a time.
std::vector<std::string> compress_all(const std::vector<const std::string*>& inputs) {
  std::vector<size_t> order(inputs.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return inputs[a]->size() > inputs[b]->size(); });
  std::vector<std::string> out(inputs.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    // The atomic counter hands out each position once, so no two threads write the same element of
    // out and no lock is needed. Results land at the input's index, whatever order the threads
    // finish in.
    for (size_t at = next++; at < order.size(); at = next++) out[order[at]] = compress(*inputs[order[at]]);
  };
  // hardware_concurrency may return 0, hence the floor of one. The calling thread is one of the
  // count, which is why the loop below starts at 1.
  size_t count = std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), inputs.size());
  std::vector<std::thread> workers;
  for (size_t w = 1; w < count; ++w) workers.emplace_back(work);
  work();
  for (auto& t : workers) t.join();
  return out;
}

}  // namespace

common::Result<BuiltTable> build_table(const std::map<std::string, std::string>& files) {
  BuiltTable t;
  std::vector<std::string> keys;
  for (const auto& [k, v] : files) {
    if (k.empty() || k[0] != '/') return common::Err{"content key must start with '/': " + k};
    keys.push_back(k);
  }
  std::vector<int> slot_of_key;
  // An empty map needs no placement; its displacements stay empty and find then reports each key
  // as absent.
  bool placed = keys.empty();
  // A fixed start keeps the build reproducible; move on to the next key when one fails.
  for (uint64_t key = 0x51756f7276616e65ULL; !placed && key < 0x51756f7276616e65ULL + 64; ++key) {
    if (place(keys, key, t.displacements, slot_of_key)) {
      t.hash_key = key;
      placed = true;
    }
  }
  if (!placed) return common::Err{std::string("no perfect hash found for the content table")};
  t.records.assign(keys.size(), ContentRecord{});
  std::vector<const std::string*> inputs;
  inputs.reserve(keys.size());
  // The pointers refer to the caller's map, which outlives the compression, and follow the order
  // of keys.
  for (const auto& k : keys) inputs.push_back(&files.at(k));
  std::vector<std::string> streams = compress_all(inputs);
  for (size_t i = 0; i < keys.size(); ++i) {
    const std::string& bytes = *inputs[i];
    std::string& stream = streams[i];
    if (stream.empty() && !bytes.empty()) return common::Err{"compression failed: " + keys[i]};
    ContentRecord r;
    r.path_offset = t.blob.size();
    r.path_length = keys[i].size();
    t.blob += keys[i];
    r.data_offset = t.blob.size();
    r.data_length = stream.size();
    t.blob += stream;
    // Records are stored in slot order while the blob grows in key order. There are as many slots
    // as keys, so each record gets filled.
    t.records[slot_of_key[i]] = r;
    // Hashes are taken over the uncompressed bytes, since those are what a browser hashes.
    if (is_script_path(keys[i])) t.script_hashes.push_back(csp_hash(bytes));
    if (keys[i].ends_with(".html")) {
      auto& list = t.page_hashes[keys[i]];
      for (const std::string& s : inline_scripts(bytes)) list.push_back(csp_hash(s));
    }
  }
  return t;
}

}  // namespace quorvane::shell::content
