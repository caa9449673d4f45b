// How the operations report a failed store call. Storage answers with the engine error the
// failure was met as (a SQLite failure, or a Validation or other error of the store layer);
// an operation that reports it to its caller turns it, here and only here, into:
//   - a Validation error: unchanged in kind and text;
//   - a SQLite failure: InternalServerError whose text names the class of its primary
//     result code: "backend: database is locked or busy" (BUSY, LOCKED), "backend: I/O
//     error: {message}" (IOERR), "backend: constraint violation: {message}" (CONSTRAINT),
//     "backend: not a valid database" (NOTADB), else "backend: {text}";
//   - any other error: InternalServerError "backend: {its display text}".
// Pure functions; safe from any thread.
#pragma once

#include <string>

#include "engine/errors/error.h"

namespace tessaloy::storage {

// The error an operation reports for the failure `met` of one of its store calls.
errors::TessaloyError operation_error(const errors::TessaloyError& met);

// The reported text of a SQLite failure (see above).
std::string reported_text(const errors::SqliteFailure& failure);

}  // namespace tessaloy::storage
