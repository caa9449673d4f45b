// Export files: finding the data files of each table in an export directory, and reading
// one file (plain or gzip) line by line into typed items. Problems with one line are
// skipped, counted and described as warnings; only a file that cannot be opened or read
// fails. Plain functions with no state; safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json/value.h"
#include "common/result.h"
#include "engine/types/attribute_value.h"

namespace tessaloy::import::parser {

// Maps nest at most this deep below an item (the item itself is depth 0).
inline constexpr int kMaxDepth = 32;
// A line longer than this (its line feed counted) is skipped.
inline constexpr std::uint64_t kMaxLineBytes = 4194304;
// Decompressed input of one gzip file stops being read here, as a read failure.
inline constexpr std::uint64_t kMaxDecompressedBytes = 53687091200ull;

using TableFiles = std::pair<std::string, std::vector<std::filesystem::path>>;

// The tables of an export directory, sorted by name, each with its files sorted. With a
// selection, export-layout tables outside it are passed over (a flat directory is one
// table whatever the selection says).
common::Result<std::vector<TableFiles>> discover_export_files(
    const std::filesystem::path& dir, const std::optional<std::vector<std::string>>& tables);

// The export files (*.json, *.json.gz) directly inside `dir`, sorted.
common::Result<std::vector<std::filesystem::path>> collect_data_files(const std::filesystem::path& dir);

struct FileReport {
  std::vector<std::string> warnings;
  std::uint64_t skipped = 0;
};

using ItemHandler = std::function<void(Item&&)>;

// Reads the file, handing every usable line's item to `handle` in line order.
common::Result<FileReport> parse_export_file_streaming(const std::filesystem::path& path,
                                                       const ItemHandler& handle);
// The same with another decompression cap (for tests of the cap).
common::Result<FileReport> parse_export_file_streaming(const std::filesystem::path& path,
                                                       const ItemHandler& handle,
                                                       std::uint64_t max_decompressed_bytes);

common::Result<Item> parse_dynamodb_item_with_depth(const common::json::Value& object, int depth);
common::Result<AttributeValue> parse_attribute_value_with_depth(const common::json::Value& value, int depth);

}  // namespace tessaloy::import::parser
