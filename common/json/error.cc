/*
 * Builds the errors of the JSON readers and words them as text. The factories go through
 * `with_text`, which allocates the detail part, and then add what their kind of failure knows. The
 * accessors later cut the found description out of the stored message by offset and length, so
 * message wording and those numbers must change together.
 */
#include "common/json/error.h"

#include <ostream>

namespace common::json {

namespace {

// "invalid type: " or "invalid value: ", then the found description.
size_t found_offset(Fault fault) { return fault == Fault::InvalidType ? 14 : 15; }

}  // namespace

// Gives `message()` something to refer to when an error has no detail part.
const std::string& Error::empty_message() {
  static const std::string empty;
  return empty;
}

void Error::set_position(std::uint32_t line, std::uint32_t column) {
  // A default-made error has no detail yet; an existing one keeps its text and kind.
  if (!d_) d_ = std::make_unique<Detail>();
  d_->line = line;
  d_->column = column;
}

Error Error::with_text(std::string message, Fault fault) {
  Error e;
  e.d_ = std::make_unique<Detail>();
  e.d_->message = std::move(message);
  e.d_->fault = fault;
  return e;
}

Error Error::with_found(std::string (*text)(const Unexpected&, std::string_view), Fault fault,
                        const Unexpected& found, const Expected& expected) {
  Error e = with_text(text(found, expected.text), fault);
  Detail& d = *e.d_;
  d.expected = expected.shape;
  // Only the view is stored, so the class name's characters must outlive the error and its copies.
  d.record_class = expected.record_class;
  d.has_found = true;
  d.found = found.kind;
  d.found_true = found.kind == Unexpected::Kind::Bool && found.b;
  // Measured on the same description that the message carries after its prefix; `found_text`
  // relies on the two being equal.
  d.found_length = static_cast<std::uint32_t>(found.describe().size());
  return e;
}

std::string Error::to_string() const {
  std::string out;
  if (fault() == Fault::Validation) out = kValidationMarker;
  out += message();
  if (positioned()) out += " at line " + std::to_string(line()) + " column " + std::to_string(column());
  return out;
}

Error Error::other(std::string text, std::uint8_t own) {
  Error e = with_text(std::move(text), Fault::Other);
  e.d_->own = own;
  return e;
}

Error Error::validation(std::string message) { return with_text(std::move(message), Fault::Validation); }

Error Error::validation(std::string message, std::uint8_t own, std::string_view quoted) {
  Error e = with_text(std::move(message), Fault::Validation);
  e.d_->own = own;
  // Copied into the error's own string, so the caller's text may go away afterwards.
  e.d_->quoted = quoted;
  return e;
}

Error Error::syntax(std::string message) { return with_text(std::move(message), Fault::Syntax); }

Error Error::invalid_type(Unexpected found, const Expected& expected) {
  return with_found(&invalid_type_text, Fault::InvalidType, found, expected);
}

Error Error::invalid_value(Unexpected found, const Expected& expected) {
  return with_found(&invalid_value_text, Fault::InvalidValue, found, expected);
}

Error Error::invalid_length(size_t length, const Expected& expected) {
  Error e = with_text(invalid_length_text(length, expected.text), Fault::InvalidLength);
  e.d_->expected = expected.shape;
  e.d_->record_class = expected.record_class;
  return e;
}

Error Error::missing_field(std::string_view member) {
  return with_text(missing_field_text(member), Fault::MissingField);
}

Error Error::duplicate_field(std::string_view member) {
  return with_text(duplicate_field_text(member), Fault::DuplicateField);
}

std::string_view Error::found_text() const {
  if (!has_found()) return {};
  // For "invalid type: integer `5`" followed by the expectation, this takes 11 characters from
  // offset 14. The view points into the message and is valid only while this error keeps it.
  return std::string_view(d_->message).substr(found_offset(d_->fault), d_->found_length);
}

std::string_view Error::quoted() const {
  if (!d_) return {};
  // Of the values met, only a string counts as quoted text; a number or boolean gives an empty
  // view.
  if (d_->has_found) return d_->found == Unexpected::Kind::Str ? found_text() : std::string_view{};
  return d_->quoted;
}

Error Error::unknown_variant(std::string_view variant, std::span<const std::string_view> expected) {
  Error e = with_text(unknown_variant_text(variant, expected), Fault::UnknownVariant);
  e.d_->quoted = variant;
  return e;
}

bool operator==(const Error& e, std::string_view text) { return e.to_string() == text; }

std::ostream& operator<<(std::ostream& os, const Error& e) { return os << e.to_string(); }

}  // namespace common::json
