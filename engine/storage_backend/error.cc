/*
 * Sorts store failures into backend error kinds. An engine error enters through to_backend_error,
 * which keeps a validation message as it is, reduces unrelated kinds to their display text and
 * hands a SQLite failure to from_sqlite_failure. That function switches on the primary result
 * code, so the extended codes of one family share a kind.
 */
#include "engine/storage_backend/error.h"

#include <sqlite3.h>

#include "engine/errors/error.h"

namespace tessaloy::storage_backend {

namespace error {

SqliteFailure SqliteFailure::from_code(int extended_code, std::string message) {
  return SqliteFailure{extended_code, std::move(message)};
}

SqliteFailure SqliteFailure::store(std::string description) {
  return SqliteFailure{std::nullopt, std::move(description)};
}

std::optional<int> SqliteFailure::primary_code() const {
  if (!extended_code) return std::nullopt;
  // For example SQLITE_CONSTRAINT_UNIQUE is 2067, or 0x813; its low byte 0x13 is 19,
  // SQLITE_CONSTRAINT.
  return *extended_code & 0xFF;
}

std::string SqliteFailure::text() const {
  // Without a code there is nothing to look up, so the message is returned even when it is empty.
  if (!message.empty() || !extended_code) return message;
  return sqlite3_errstr(*extended_code);
}

BackendError BackendError::not_a_database() { return BackendError(Kind::NotADatabase, {}); }
BackendError BackendError::busy() { return BackendError(Kind::Busy, {}); }
BackendError BackendError::constraint(std::string text) { return BackendError(Kind::Constraint, std::move(text)); }
BackendError BackendError::io(std::string text) { return BackendError(Kind::Io, std::move(text)); }
BackendError BackendError::validation(std::string text) { return BackendError(Kind::Validation, std::move(text)); }
BackendError BackendError::unsupported(std::string operation) { return BackendError(Kind::Unsupported, std::move(operation)); }
BackendError BackendError::other(std::string text) { return BackendError(Kind::Other, std::move(text)); }

std::string BackendError::fmt() const {
  switch (kind_) {
    case Kind::NotADatabase: return "backend: not a valid database";
    case Kind::Busy: return "backend: database is locked or busy";
    case Kind::Constraint: return "backend: constraint violation: " + text_;
    case Kind::Io: return "backend: I/O error: " + text_;
    case Kind::Validation: return text_;
    case Kind::Unsupported: return "backend: operation not supported: " + text_;
    case Kind::Other: return "backend: " + text_;
  }
  // Reached only by a value outside the enum; it gives each path a return.
  return text_;
}

BackendError from_sqlite_failure(const SqliteFailure& failure) {
  auto primary = failure.primary_code();
  // A failure of the store layer itself has no code to switch on and keeps its description.
  if (!primary) return BackendError::other(failure.text());
  switch (*primary) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return BackendError::busy();
    case SQLITE_IOERR: return BackendError::io(failure.message);
    case SQLITE_CONSTRAINT: return BackendError::constraint(failure.message);
    case SQLITE_NOTADB: return BackendError::not_a_database();
    default: return BackendError::other(failure.text());
  }
}

}  // namespace error

BackendError to_backend_error(const errors::TessaloyError& e) {
  switch (e.kind()) {
    case errors::ErrorKind::Validation: return BackendError::validation(e.message());
    // The failure is dereferenced unchecked, so an error of kind Sqlite must carry one.
    case errors::ErrorKind::Sqlite: return error::from_sqlite_failure(*e.sqlite_failure());
    default: return BackendError::other(e.fmt());
  }
}

}  // namespace tessaloy::storage_backend
