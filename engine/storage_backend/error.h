// BackendError: the failure type of the storage interface that sits between the engine
// operations and the SQLite store, and the classification of SQLite failures into it.
//
// Every entry of the storage interface turns a store failure into a BackendError with
// `to_backend_error`; the calling operation turns it back into an engine error with
// `errors::TessaloyError::from`. Plain values; safe to use from any thread.
#pragma once

#include <optional>
#include <string>

namespace tessaloy::errors {
class TessaloyError;
}

namespace tessaloy::storage_backend {

namespace error {

// A failure of the store: either a SQLite result (the extended result code and SQLite's
// message for the failed call) or a failure of the store layer itself (a row value of an
// unexpected type, a missing row), which has no result code and only a description.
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

class BackendError {
 public:
  enum class Kind { NotADatabase, Busy, Constraint, Io, Validation, Unsupported, Other };

  static BackendError not_a_database();
  static BackendError busy();
  static BackendError constraint(std::string text);
  static BackendError io(std::string text);
  static BackendError validation(std::string text);
  static BackendError unsupported(std::string operation);
  static BackendError other(std::string text);

  Kind kind() const { return kind_; }
  // The payload text (empty for NotADatabase and Busy).
  const std::string& text() const { return text_; }
  // The display text: "backend: ..." for every kind but Validation, which is the text alone.
  std::string fmt() const;

  bool operator==(const BackendError&) const = default;

 private:
  BackendError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// Classifies a store failure by its SQLite primary result code.
BackendError from_sqlite_failure(const SqliteFailure& failure);

}  // namespace error

using error::BackendError;
using error::SqliteFailure;

// An engine error raised below the storage interface, as the interface reports it:
// Validation stays Validation, a store failure is classified, anything else is Other with
// the engine error's display text.
BackendError to_backend_error(const errors::TessaloyError& error);

}  // namespace tessaloy::storage_backend
