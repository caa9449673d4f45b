// SqliteFailure: a failure of the SQLite store as it was met, before any operation reports
// it: either a SQLite result (the extended result code and SQLite's message for the failed
// call) or a failure of the store layer itself (a row value of an unexpected type, a missing
// row), which has no result code and only a description. Plain values; safe from any thread.
#pragma once

#include <optional>
#include <string>

namespace tessaloy::errors {

struct SqliteFailure {
  std::optional<int> extended_code;  // absent for a failure of the store layer itself
  std::string message;               // SQLite's message, or the store layer's description

  static SqliteFailure from_code(int extended_code, std::string message);
  static SqliteFailure store(std::string description);

  // The primary result code (the low byte of the extended code), when there is one.
  std::optional<int> primary_code() const;
  // SQLite's message, or the standard text of the result code when SQLite gave none.
  std::string text() const;

  bool operator==(const SqliteFailure&) const = default;
};

}  // namespace tessaloy::errors
