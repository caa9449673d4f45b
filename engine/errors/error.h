// TessaloyError: the one failure type of the engine, with its wire type, HTTP status and
// error body, and the records that carry error bodies (ErrorResponse, CancellationReason,
// ConversionError).
//
// Factories are named after the wire types: TessaloyError::validation(msg),
// TessaloyError::resource_not_found(msg), ... Errors are plain values, created where a
// failure happens and moved to the caller; safe to use from any thread.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "engine/errors/sqlite_failure.h"
#include "engine/types/attribute_value.h"

namespace tessaloy::errors {

// The fifteen kinds, in this order.
enum class ErrorKind {
  ResourceNotFound,
  ResourceInUse,
  Validation,
  ConditionalCheckFailed,
  TransactionCanceled,
  ItemCollectionSizeLimitExceeded,
  DuplicateItem,
  ProvisionedThroughputExceeded,
  Serialization,
  LimitExceeded,
  AccessDenied,
  IdempotentParameterMismatch,
  InternalServerError,
  Conversion,
  Sqlite,
};

// A failed conversion of a value from one kind to another; displays "expected {}, got {}".
struct ConversionError {
  std::string expected;
  std::string got;
  std::string fmt() const;
  bool operator==(const ConversionError&) const = default;
};

// One entry of a cancelled transaction.
struct CancellationReason {
  std::string code;
  std::optional<std::string> message;
  std::optional<types::Item> item;

  // Written as in error bodies: members in byte order of their names, absent ones left out.
  static constexpr std::string_view json_name = "CancellationReason";
  static constexpr auto json_fields() {
    return common::json::fields(common::json::field("Code", &CancellationReason::code),
                           common::json::field("Item", &CancellationReason::item),
                           common::json::field("Message", &CancellationReason::message));
  }
  bool operator==(const CancellationReason&) const = default;
};

// The body record of every kind but TransactionCanceled and Serialization.
struct ErrorResponse {
  std::string type;     // "__type"
  std::string message;  // "message"
  std::optional<types::Item> item;  // "Item"
  // Compact JSON in field order: "__type", "message", then "Item" when present.
  std::string to_json() const;
  bool operator==(const ErrorResponse&) const = default;
};

class TessaloyError {
 public:
  // An InternalServerError without text; exists so that result types can hold errors.
  TessaloyError() : kind_(ErrorKind::InternalServerError) {}

  static TessaloyError resource_not_found(std::string message);
  static TessaloyError resource_in_use(std::string message);
  static TessaloyError validation(std::string message);
  static TessaloyError conditional_check_failed(std::string message,
                                                std::optional<types::Item> item = std::nullopt);
  static TessaloyError transaction_canceled(std::string message,
                                            std::vector<CancellationReason> reasons);
  static TessaloyError item_collection_size_limit_exceeded(std::string message);
  static TessaloyError duplicate_item(std::string message);
  static TessaloyError provisioned_throughput_exceeded(std::string message);
  static TessaloyError serialization(std::string message);
  static TessaloyError limit_exceeded(std::string message);
  static TessaloyError access_denied(std::string message);
  static TessaloyError idempotent_parameter_mismatch(std::string message);
  static TessaloyError internal_server_error(std::string message);
  static TessaloyError conversion(ConversionError error);
  static TessaloyError sqlite(SqliteFailure failure);

  ErrorKind kind() const { return kind_; }
  // The message text of kinds ResourceNotFound .. InternalServerError (empty otherwise).
  const std::string& message() const { return message_; }
  // The item of a ConditionalCheckFailed error, when it has one.
  const std::optional<types::Item>& item() const { return item_; }
  // The reasons of a TransactionCanceled error (empty otherwise).
  const std::vector<CancellationReason>& cancellation_reasons() const { return reasons_; }
  // The payloads of Conversion and Sqlite errors (nullptr for other kinds).
  const ConversionError* conversion_error() const;
  const SqliteFailure* sqlite_failure() const;

  // The display text: the message; "Conversion error: ..." and "Internal error: ..." for
  // the Conversion and Sqlite kinds.
  std::string fmt() const;
  // The full `__type` text of the error body.
  std::string_view wire_type() const;
  // The HTTP status of the wire protocol: 500 for InternalServerError and Sqlite, else 400.
  int http_status() const;

  ErrorResponse to_response() const;
  // The compact JSON error body (TransactionCanceled and Serialization have their own
  // forms; every other kind is the ErrorResponse).
  std::string to_json() const;

  bool operator==(const TessaloyError&) const = default;

 private:
  TessaloyError(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  ErrorKind kind_;
  std::string message_;
  std::optional<types::Item> item_;
  std::vector<CancellationReason> reasons_;
  std::optional<ConversionError> conversion_;
  std::optional<SqliteFailure> sqlite_;
};

// Test and log printing: the wire type and the display text.
inline std::ostream& operator<<(std::ostream& os, const TessaloyError& e) {
  return os << e.wire_type() << ": " << e.fmt();
}

// The wire type of a kind.
std::string_view wire_type(ErrorKind kind);

// The InternalServerError message of every call refused because the database's lock is
// poisoned (a failure escaped an operation that held it).
inline constexpr const char* kLockPoisonedMessage = "Lock poisoned: poisoned lock: another task failed inside";

template <class T>
using Result = common::Result<T, TessaloyError>;
using Status = common::Result<void, TessaloyError>;

}  // namespace tessaloy::errors

namespace tessaloy {
using errors::TessaloyError;
}  // namespace tessaloy
