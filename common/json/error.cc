#include "common/json/error.h"

#include <ostream>

namespace common::json {

namespace {
Error with_text(std::string message, Fault fault) {
  Error e;
  e.message = std::move(message);
  e.fault = fault;
  return e;
}

// The text is made here, before `found` is moved into the error.
Error with_found(std::string (*text)(const Unexpected&, std::string_view), Fault fault, Unexpected found,
                 const Expected& expected) {
  Error e = with_text(text(found, expected.text), fault);
  e.expected = expected.shape;
  e.record_class = expected.record_class;
  e.found = std::move(found);
  return e;
}

}  // namespace

std::string Error::to_string() const {
  std::string out;
  if (fault == Fault::Validation) out = kValidationMarker;
  out += message;
  if (positioned()) out += " at line " + std::to_string(line) + " column " + std::to_string(column);
  return out;
}

Error Error::from_text(std::string text) {
  if (text.starts_with(kValidationMarker)) return validation(text.substr(kValidationMarker.size()));
  return with_text(std::move(text), Fault::Other);
}

Error Error::validation(std::string message) { return with_text(std::move(message), Fault::Validation); }

Error Error::syntax(std::string message) { return with_text(std::move(message), Fault::Syntax); }

Error Error::invalid_type(Unexpected found, const Expected& expected) {
  return with_found(&invalid_type_text, Fault::InvalidType, std::move(found), expected);
}

Error Error::invalid_value(Unexpected found, const Expected& expected) {
  return with_found(&invalid_value_text, Fault::InvalidValue, std::move(found), expected);
}

Error Error::invalid_length(size_t length, const Expected& expected) {
  Error e = with_text(invalid_length_text(length, expected.text), Fault::InvalidLength);
  e.expected = expected.shape;
  e.record_class = expected.record_class;
  return e;
}

Error Error::missing_field(std::string_view member) {
  Error e = with_text(missing_field_text(member), Fault::MissingField);
  e.member = member;
  return e;
}

Error Error::duplicate_field(std::string_view member) {
  Error e = with_text(duplicate_field_text(member), Fault::DuplicateField);
  e.member = member;
  return e;
}

Error Error::unknown_variant(std::string_view variant, std::span<const std::string_view> expected) {
  Error e = with_text(unknown_variant_text(variant, expected), Fault::UnknownVariant);
  return e;
}

bool operator==(const Error& e, std::string_view text) { return e.to_string() == text; }

std::ostream& operator<<(std::ostream& os, const Error& e) { return os << e.to_string(); }

}  // namespace common::json
