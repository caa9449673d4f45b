/*
 * Checks how store errors are reworded for callers. One test covers the validation error that
 * passes through; the other runs a table of failures through operation_error and, where a SQLite
 * failure is present, through reported_text directly, expecting the same text from both.
 */
#include "engine/storage/failure.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>
#include <vector>

namespace tessaloy::storage {
namespace {

using errors::ErrorKind;
using errors::SqliteFailure;
using errors::TessaloyError;

TEST(OperationError, ValidationPassesUnchanged) {
  auto v = operation_error(TessaloyError::validation("Too many tags"));
  // Kind, text and status are checked separately, so an added "backend: " prefix would fail here
  // even if the kind survived.
  EXPECT_EQ(v.kind(), ErrorKind::Validation);
  EXPECT_EQ(v.fmt(), "Too many tags");
  EXPECT_EQ(v.http_status(), 400);
}

// Every other failure reaches the caller as InternalServerError with a "backend: " text.
TEST(OperationError, StoreFailuresBecomeInternalErrors) {
  struct Case {
    TessaloyError met;
    std::string text;
  };
  auto sqlite = [](int code, std::string message) {
    return TessaloyError::sqlite(SqliteFailure::from_code(code, std::move(message)));
  };
  // Extended codes must fall into their primary class: SQLITE_BUSY_SNAPSHOT is 517, whose low byte
  // is 5, SQLITE_BUSY. Rows with an empty message show the two wordings apart: I/O and constraint
  // texts append the raw message and so end after the colon, while SQLITE_FULL takes the default
  // branch and still gets a description.
  for (const Case& c : std::vector<Case>{
           {sqlite(SQLITE_BUSY, "database is locked"), "backend: database is locked or busy"},
           {sqlite(SQLITE_BUSY_SNAPSHOT, "x"), "backend: database is locked or busy"},
           {sqlite(SQLITE_LOCKED, "x"), "backend: database is locked or busy"},
           {sqlite(SQLITE_IOERR, "disk I/O error"), "backend: I/O error: disk I/O error"},
           {sqlite(SQLITE_IOERR_WRITE, "disk I/O error"), "backend: I/O error: disk I/O error"},
           {sqlite(SQLITE_IOERR_WRITE, ""), "backend: I/O error: "},
           {sqlite(SQLITE_CONSTRAINT_PRIMARYKEY, "UNIQUE constraint failed: t.pk"),
            "backend: constraint violation: UNIQUE constraint failed: t.pk"},
           {sqlite(SQLITE_CONSTRAINT_UNIQUE, ""), "backend: constraint violation: "},
           {sqlite(SQLITE_NOTADB, "file is not a database"), "backend: not a valid database"},
           {sqlite(SQLITE_ERROR, "no such table: t"), "backend: no such table: t"},
           {sqlite(SQLITE_FULL, ""), "backend: database or disk is full"},
           {TessaloyError::sqlite(SqliteFailure::store("no row")), "backend: no row"},
           {TessaloyError::internal_server_error("Bad tags JSON: x"), "backend: Bad tags JSON: x"},
           {TessaloyError::resource_not_found("gone"), "backend: gone"},
       }) {
    auto e = operation_error(c.met);
    EXPECT_EQ(e.kind(), ErrorKind::InternalServerError) << c.text;
    EXPECT_EQ(e.fmt(), c.text);
    EXPECT_EQ(e.http_status(), 500) << c.text;
    // The pointer is null for errors that carry no SQLite failure, so those rows skip the direct
    // check.
    if (auto* f = c.met.sqlite_failure()) EXPECT_EQ(reported_text(*f), c.text);
  }
}

}  // namespace
}  // namespace tessaloy::storage
