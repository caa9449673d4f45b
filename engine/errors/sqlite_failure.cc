/*
 * Builds SQLite failures with or without a result code and derives the primary code and display
 * text from them.
 */
#include "engine/errors/sqlite_failure.h"

#include <sqlite3.h>

namespace tessaloy::errors {

SqliteFailure SqliteFailure::from_code(int extended_code, std::string message) {
  return SqliteFailure{extended_code, std::move(message)};
}

SqliteFailure SqliteFailure::store(std::string description) {
  return SqliteFailure{std::nullopt, std::move(description)};
}

std::optional<int> SqliteFailure::primary_code() const {
  if (!extended_code) return std::nullopt;
  // For example, 2067 (SQLITE_CONSTRAINT_UNIQUE) is 8 * 256 + 19 and gives 19, SQLITE_CONSTRAINT.
  return *extended_code & 0xFF;
}

std::string SqliteFailure::text() const {
  if (!message.empty() || !extended_code) return message;
  return sqlite3_errstr(*extended_code);
}

}  // namespace tessaloy::errors
