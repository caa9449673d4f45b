// Build-time half of the embedded content table: compresses the files of the front-end build,
// hashes its scripts and places the paths with a perfect hash. The generator program writes
// the result out as C++; tests build small tables in memory with it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "src/shell/content_table.h"

namespace quorvane::shell::content {

struct BuiltTable {
  std::string blob;  // path, stream, path, stream, ...
  std::vector<ContentRecord> records;
  std::vector<uint32_t> displacements;
  uint64_t hash_key = 0;
  std::vector<std::string> script_hashes;
  std::map<std::string, std::vector<std::string>> page_hashes;  // page key -> inline hashes

  // A view of this table; valid while the BuiltTable lives and is not modified.
  ContentTable view() const;

 private:
  mutable std::vector<std::string_view> script_views_;
  mutable std::vector<std::vector<std::string_view>> page_hash_views_;
  mutable std::vector<PageHashes> pages_;
};

// files: key ("/index.html") -> file bytes.
common::Result<BuiltTable> build_table(const std::map<std::string, std::string>& files);

// Brotli, quality 11, 22-bit window.
std::string compress(std::string_view bytes);

// "'sha256-" + Base64 of the SHA-256 of the bytes + "'".
std::string csp_hash(std::string_view bytes);

// The bodies of the page's inline scripts (those without a src attribute), in order.
std::vector<std::string> inline_scripts(std::string_view html);

bool is_script_path(std::string_view key);

}  // namespace quorvane::shell::content
