/*
 * Rewords a failed store call for the operation's caller. operation_error chooses by error kind
 * and passes SQLite failures to reported_text, which chooses the wording by primary result code.
 */
#include "engine/storage/failure.h"

#include <sqlite3.h>

namespace tessaloy::storage {

namespace {
constexpr std::string_view kReportedPrefix = "backend: ";
}  // namespace

std::string reported_text(const errors::SqliteFailure& failure) {
  std::string out(kReportedPrefix);
  auto primary = failure.primary_code();
  // A failure without a primary code counts as SQLITE_ERROR, which has no case here, so it reaches
  // the default and reports its own text.
  switch (primary ? *primary : SQLITE_ERROR) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return out + "database is locked or busy";
    case SQLITE_IOERR: return out + "I/O error: " + failure.message;
    case SQLITE_CONSTRAINT: return out + "constraint violation: " + failure.message;
    case SQLITE_NOTADB: return out + "not a valid database";
    default: return out + failure.text();
  }
}

errors::TessaloyError operation_error(const errors::TessaloyError& met) {
  switch (met.kind()) {
    case errors::ErrorKind::Validation: return errors::TessaloyError::validation(met.message());
    // Dereferencing relies on each Sqlite-kind error carrying its failure.
    case errors::ErrorKind::Sqlite: return errors::TessaloyError::internal_server_error(reported_text(*met.sqlite_failure()));
    default: return errors::TessaloyError::internal_server_error(std::string(kReportedPrefix) + met.fmt());
  }
}

}  // namespace tessaloy::storage
