/*
 * Turns a failure value into what a client or a log sees: display text, wire type, HTTP status and
 * JSON body. A factory fixes the kind and stores the payload that belongs to it; the readers then
 * branch on the kind, so kind and payload have to be set together. fmt() supplies the message for
 * all three body forms. to_json() picks the form and goes through to_response() for the kinds that
 * have none of their own.
 */
#include "engine/errors/error.h"

#include <array>

#include "common/json/record.h"
#include "common/json/writer.h"

namespace tessaloy::errors {

namespace {

// Indexed by the numeric value of ErrorKind, so the order has to follow the enum; an entry moved
// here alone gives other kinds the wrong type. The last two belong to Conversion, which goes out
// as a validation error, and Sqlite, which goes out as an internal server error.
constexpr std::array<std::string_view, 15> kWireTypes = {
    "com.amazonaws.dynamodb.v20120810#ResourceNotFoundException",
    "com.amazonaws.dynamodb.v20120810#ResourceInUseException",
    "com.amazon.coral.validate#ValidationException",
    "com.amazonaws.dynamodb.v20120810#ConditionalCheckFailedException",
    "com.amazonaws.dynamodb.v20120810#TransactionCanceledException",
    "com.amazonaws.dynamodb.v20120810#ItemCollectionSizeLimitExceededException",
    "com.amazonaws.dynamodb.v20120810#DuplicateItemException",
    "com.amazonaws.dynamodb.v20120810#ProvisionedThroughputExceededException",
    "com.amazon.coral.service#SerializationException",
    "com.amazonaws.dynamodb.v20120810#LimitExceededException",
    "com.amazonaws.dynamodb.v20120810#AccessDeniedException",
    "com.amazonaws.dynamodb.v20120810#IdempotentParameterMismatchException",
    "com.amazonaws.dynamodb.v20120810#InternalServerError",
    "com.amazon.coral.validate#ValidationException",
    "com.amazonaws.dynamodb.v20120810#InternalServerError",
};

constexpr std::string_view kConversionPrefix = "Conversion error: ";
constexpr std::string_view kSqlitePrefix = "Internal error: ";

using common::json::write_string;

}  // namespace

std::string_view wire_type(ErrorKind kind) { return kWireTypes[static_cast<std::size_t>(kind)]; }

std::string ConversionError::fmt() const { return "expected " + expected + ", got " + got; }

std::string ErrorResponse::to_json() const {
  std::string out = "{\"__type\":";
  write_string(out, type);
  out += ",\"message\":";
  write_string(out, message);
  if (item) {
    out += ",\"Item\":";
    types::write_item_json(out, *item);
  }
  out.push_back('}');
  return out;
}

// Defines a factory whose error carries a kind and a text and nothing else; kinds with a payload
// have hand-written factories.
#define QV_MESSAGE_FACTORY(name, kind) \
  TessaloyError TessaloyError::name(std::string message) { return TessaloyError(ErrorKind::kind, std::move(message)); }
QV_MESSAGE_FACTORY(resource_not_found, ResourceNotFound)
QV_MESSAGE_FACTORY(resource_in_use, ResourceInUse)
QV_MESSAGE_FACTORY(validation, Validation)
QV_MESSAGE_FACTORY(item_collection_size_limit_exceeded, ItemCollectionSizeLimitExceeded)
QV_MESSAGE_FACTORY(duplicate_item, DuplicateItem)
QV_MESSAGE_FACTORY(provisioned_throughput_exceeded, ProvisionedThroughputExceeded)
QV_MESSAGE_FACTORY(serialization, Serialization)
QV_MESSAGE_FACTORY(limit_exceeded, LimitExceeded)
QV_MESSAGE_FACTORY(access_denied, AccessDenied)
QV_MESSAGE_FACTORY(idempotent_parameter_mismatch, IdempotentParameterMismatch)
QV_MESSAGE_FACTORY(internal_server_error, InternalServerError)
#undef QV_MESSAGE_FACTORY

TessaloyError TessaloyError::conditional_check_failed(std::string message, std::optional<types::Item> item) {
  TessaloyError e(ErrorKind::ConditionalCheckFailed, std::move(message));
  e.item_ = std::move(item);
  return e;
}

TessaloyError TessaloyError::transaction_canceled(std::string message, std::vector<CancellationReason> reasons) {
  TessaloyError e(ErrorKind::TransactionCanceled, std::move(message));
  e.reasons_ = std::move(reasons);
  return e;
}

TessaloyError TessaloyError::conversion(ConversionError error) {
  // The message stays empty because fmt() builds the text from the payload; sqlite() does the
  // same.
  TessaloyError e(ErrorKind::Conversion, {});
  e.conversion_ = std::move(error);
  return e;
}

TessaloyError TessaloyError::sqlite(SqliteFailure failure) {
  TessaloyError e(ErrorKind::Sqlite, {});
  e.sqlite_ = std::move(failure);
  return e;
}

const ConversionError* TessaloyError::conversion_error() const { return conversion_ ? &*conversion_ : nullptr; }

const SqliteFailure* TessaloyError::sqlite_failure() const { return sqlite_ ? &*sqlite_ : nullptr; }

std::string TessaloyError::fmt() const {
  switch (kind_) {
    // Dereferenced without a test: conversion() is the one factory for this kind and fills the
    // payload, as sqlite() does for the next case.
    case ErrorKind::Conversion: return std::string(kConversionPrefix) + conversion_->fmt();
    case ErrorKind::Sqlite: return std::string(kSqlitePrefix) + sqlite_->text();
    default: return message_;
  }
}

// The namespace is spelled out because this member hides the free function of the same name.
std::string_view TessaloyError::wire_type() const { return errors::wire_type(kind_); }

int TessaloyError::http_status() const {
  return kind_ == ErrorKind::InternalServerError || kind_ == ErrorKind::Sqlite ? 500 : 400;
}

ErrorResponse TessaloyError::to_response() const {
  ErrorResponse r{std::string(wire_type()), fmt(), std::nullopt};
  if (kind_ == ErrorKind::ConditionalCheckFailed) r.item = item_;
  return r;
}

std::string TessaloyError::to_json() const {
  switch (kind_) {
    // In byte order "C" (0x43) comes before "M" (0x4D) and "M" before "_" (0x5F), which puts
    // "__type" last.
    case ErrorKind::TransactionCanceled: {
      // Members in ascending byte order of their names, as is each reason.
      std::string out = "{\"CancellationReasons\":[";
      for (std::size_t i = 0; i < reasons_.size(); ++i) {
        if (i) out.push_back(',');
        common::json::write_to(out, reasons_[i]);
      }
      out += "],\"Message\":";
      write_string(out, fmt());
      out += ",\"__type\":";
      write_string(out, wire_type());
      out.push_back('}');
      return out;
    }
    // Unlike ErrorResponse, this body spells "Message" with a capital and puts it before "__type".
    case ErrorKind::Serialization: {
      std::string out = "{\"Message\":";
      write_string(out, fmt());
      out += ",\"__type\":";
      write_string(out, wire_type());
      out.push_back('}');
      return out;
    }
    default: return to_response().to_json();
  }
}

}  // namespace tessaloy::errors
