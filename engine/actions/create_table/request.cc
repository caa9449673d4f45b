#include "engine/actions/create_table/request.h"

#include <utility>

#include "engine/actions/create_table/raw_validation.h"

namespace tessaloy::actions::create_table {

namespace {

using common::json::Error;
using common::json::TextReader;

constexpr std::string_view kBillingModeSummary = "BillingModeSummary";

// The BillingMode inside a "BillingModeSummary" member of a request object. Only the value
// form looks for it: that is the form in which table descriptions (schema files of an
// export) are read, while wire requests are judged exactly as the service judges them.
std::optional<std::string> summary_billing_mode(const Value& request) {
  if (!request.is_object()) return std::nullopt;
  auto summary = request.find(kBillingModeSummary);
  if (summary == request.end() || !summary->is_object()) return std::nullopt;
  auto mode = summary->find("BillingMode");
  if (mode == summary->end() || !mode->is_string()) return std::nullopt;
  return mode->get<std::string>();
}

Error validation_failure(std::string message) { return Error::validation(std::move(message)); }

}  // namespace

common::Result<StreamSpecification, Error> StreamSpecification::from_json_text(std::string_view text) {
  return common::json::from_str<StreamSpecification>(text);
}

common::Result<RawRequest, Error> read_raw_request(TextReader& reader) {
  return common::json::Deserialize<RawRequest>::read(reader);
}

common::Result<RawRequest, Error> read_raw_request(const Value& value) {
  return common::json::from_value<RawRequest>(value);
}

common::Result<CreateTableRequest, Error> CreateTableRequest::deserialize(std::string_view json_text) {
  TextReader reader(json_text);
  auto raw = read_raw_request(reader);
  if (!raw) return common::Err{std::move(raw).error()};
  auto built = validate_raw_and_build(std::move(*raw));
  if (!built) return common::Err{validation_failure(std::move(built).error())};
  if (auto end = reader.end(); !end) return common::Err{std::move(end).error()};
  return std::move(built).value();
}

common::Result<CreateTableRequest, Error> CreateTableRequest::deserialize_value(Value value) {
  auto raw = read_raw_request(value);
  if (!raw) return common::Err{std::move(raw).error()};
  raw->described_billing_mode = summary_billing_mode(value);
  auto built = validate_raw_and_build(std::move(*raw));
  if (!built) return common::Err{validation_failure(std::move(built).error())};
  return std::move(built).value();
}

std::string CreateTableResponse::to_json() const { return common::json::to_string(*this); }

}  // namespace tessaloy::actions::create_table
