/*
 * Reads the table: find computes the one slot a key can occupy, lookup decompresses the stream
 * recorded there, and page_script_hashes and keys walk the arrays. The hash steps must mirror
 * those of the builder's place function, or keys that are present are reported as missing. Results
 * are copies, except the pointer from find and the view from record_path, which refer to the
 * table's own memory.
 */
#include "src/shell/content_table.h"

#include <brotli/decode.h>

#include "src/shell/content_hash.h"

namespace quorvane::shell::content {

const ContentRecord* find(const ContentTable& table, std::string_view key) {
  // Keeps the two modulo operations below from dividing by zero on an empty table.
  if (table.record_count == 0 || table.bucket_count == 0) return nullptr;
  uint64_t bucket = hash_path(key, table.hash_key) % table.bucket_count;
  uint64_t seed = displaced_seed(table.hash_key, table.displacements[bucket]);
  const ContentRecord& r = table.records[hash_path(key, seed) % table.record_count];
  // An unknown key also lands on some record, so this comparison is what makes the lookup exact.
  return record_path(table, r) == key ? &r : nullptr;
}

std::string_view record_path(const ContentTable& table, const ContentRecord& r) {
  return {reinterpret_cast<const char*>(table.blob + r.path_offset), r.path_length};
}

std::optional<std::string> decompress(const unsigned char* data, size_t length) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  out.reserve(length);
  constexpr size_t kChunk = 4096;
  uint8_t in_buf[kChunk];
  uint8_t out_buf[kChunk];
  size_t consumed = 0;
  size_t avail_in = 0;
  const uint8_t* next_in = in_buf;
  // Starting in this state makes the first pass load input. A length of 0 therefore leaves the
  // loop at once and counts as damage.
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  while (true) {
    // Input is refilled only on request. When the decoder stopped because out_buf was full,
    // avail_in and next_in still describe unread bytes in in_buf, which must not be overwritten.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      if (consumed == length) break;  // truncated stream
      size_t n = std::min(kChunk, length - consumed);
      std::copy(data + consumed, data + consumed + n, in_buf);
      consumed += n;
      avail_in = n;
      next_in = in_buf;
    }
    size_t avail_out = kChunk;
    uint8_t* next_out = out_buf;
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(out_buf), kChunk - avail_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS || result == BROTLI_DECODER_RESULT_ERROR) break;
  }
  // The loop is left only by break, so the decoder state is freed on success and failure alike.
  BrotliDecoderDestroyInstance(state);
  // Bytes after the end of the stream count as damage too.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0 || consumed != length) return std::nullopt;
  return out;
}

std::optional<std::string> lookup(const ContentTable& table, std::string_view key) {
  const ContentRecord* r = find(table, key);
  if (!r) return std::nullopt;
  return decompress(table.blob + r->data_offset, r->data_length);
}

std::vector<std::string> page_script_hashes(const ContentTable& table, std::string_view key) {
  std::vector<std::string> out;
  out.reserve(table.script_hash_count + 1);
  for (size_t i = 0; i < table.script_hash_count; ++i) out.emplace_back(table.script_hashes[i]);
  // Three pages: a linear pass costs less than hashing.
  for (size_t i = 0; i < table.page_count; ++i) {
    if (table.pages[i].page != key) continue;
    for (size_t j = 0; j < table.pages[i].count; ++j) out.emplace_back(table.pages[i].hashes[j]);
  }
  return out;
}

std::vector<std::string> keys(const ContentTable& table) {
  std::vector<std::string> out;
  for (size_t i = 0; i < table.record_count; ++i) out.emplace_back(record_path(table, table.records[i]));
  return out;
}

}  // namespace quorvane::shell::content
