// The front end carried inside the program: a read-only map from a path ("/index.html",
// "/assets/...") to the Brotli-compressed bytes of one file, generated at build time from the
// front-end build output, with the script hashes the content security policy lists.
//
// Thread safety: the table is immutable; every function here may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::shell::content {

struct ContentRecord {
  uint64_t path_offset;  // into the blob
  uint64_t path_length;
  uint64_t data_offset;  // one Brotli stream
  uint64_t data_length;
};

struct PageHashes {
  std::string_view page;                 // "/index.html"
  const std::string_view* hashes;        // "'sha256-...'" of each inline script
  size_t count;
};

struct ContentTable {
  const unsigned char* blob;             // paths and compressed streams, interleaved
  const ContentRecord* records;          // in slot order
  size_t record_count;
  const uint32_t* displacements;         // one per bucket
  size_t bucket_count;
  uint64_t hash_key;
  const std::string_view* script_hashes;  // one per script file of the table
  size_t script_hash_count;
  const PageHashes* pages;
  size_t page_count;
};

// The table compiled into this program.
const ContentTable& embedded();

// The record of exactly this key, in constant time; nullptr when it is not a key.
const ContentRecord* find(const ContentTable& table, std::string_view key);

std::string_view record_path(const ContentTable& table, const ContentRecord& r);

// The decompressed bytes of a key; nothing when the key is absent or its stream is damaged.
std::optional<std::string> lookup(const ContentTable& table, std::string_view key);

// Decompresses one Brotli stream through 4 KiB buffers; nothing when the stream is damaged.
std::optional<std::string> decompress(const unsigned char* data, size_t length);

// The script hash list followed by the page's inline-script hashes (the list alone for a
// path that is not a page).
std::vector<std::string> page_script_hashes(const ContentTable& table, std::string_view key);

// Every key of the table, in slot order.
std::vector<std::string> keys(const ContentTable& table);

}  // namespace quorvane::shell::content
