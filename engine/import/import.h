// Bulk import: loads DynamoDB export files and a table schema file into an open Database,
// optionally anonymising chosen attributes on the way (engine/import/anonymise.h).
//
// run_into runs to completion on the calling thread and starts no threads; every engine
// call takes the database's lock for its own duration only, so other users of the same
// database can run between two batches. Progress and warnings go to standard error only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/result.h"
#include "engine/database.h"

namespace tessaloy::import {

// The arguments of one import.
struct ImportCommand {
  std::filesystem::path source_dir;
  std::filesystem::path schema_path;
  // Not read by the importer; copied unchanged into the summary.
  std::optional<std::filesystem::path> output_path;
  // Absent: no anonymisation.
  std::optional<std::filesystem::path> rules_path;
  // Table selection handed to export discovery; absent: every table found.
  std::optional<std::vector<std::string>> tables;
  // A failed full batch inside a file becomes a warning instead of ending the import.
  bool continue_on_error = false;
};

struct TableImportResult {
  std::string table_name;
  std::uint64_t items = 0;
  std::uint64_t bytes = 0;
  std::uint64_t skipped = 0;
};

struct ImportSummary {
  std::vector<TableImportResult> tables;
  std::vector<std::string> warnings;
  std::optional<std::filesystem::path> output_path;
  std::uint64_t total_items = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t total_skipped = 0;
};

// The error of a failed run: one message text, displayed as that text alone.
struct ImportError {
  std::string message;
  const std::string& fmt() const { return message; }
  friend std::ostream& operator<<(std::ostream& os, const ImportError& e) {
    return os << e.message;
  }
};

// One whole import into `database` (borrowed for the call). Tables and batches written
// before a failure stay in the database; nothing is undone.
common::Result<ImportSummary, ImportError> run_into(ImportCommand command, Database& database);

// A byte count as "1023 B", "1.2 KB" or "2.0 MB" (one decimal, ties to even).
std::string format_bytes(std::uint64_t bytes);

}  // namespace tessaloy::import
