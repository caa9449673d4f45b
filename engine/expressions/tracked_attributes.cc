#include "engine/expressions/tracked_attributes.h"

namespace tessaloy::expressions {
namespace {

constexpr std::string_view kUnusedNamesPrefix =
    "Value provided in ExpressionAttributeNames unused in expressions: keys: {";
constexpr std::string_view kUnusedValuesPrefix =
    "Value provided in ExpressionAttributeValues unused in expressions: keys: {";
constexpr std::string_view kUnusedSuffix = "}";
constexpr std::string_view kKeySeparator = ", ";

bool is_name_placeholder(std::string_view text) { return !text.empty() && text[0] == '#'; }

// Keys of `map` (already in byte order) that `used` lacks, as "{k1, k2}" text, or empty.
template <class Map>
std::string unused_keys(const Map& map, const std::set<std::string, std::less<>>& used,
                        std::string_view prefix) {
  std::string joined;
  bool any = false;
  for (const auto& [key, value] : map) {
    if (used.contains(key)) continue;
    if (any) joined.append(kKeySeparator);
    joined.append(key);
    any = true;
  }
  if (!any) return {};
  std::string message(prefix);
  message.append(joined).append(kUnusedSuffix);
  return message;
}

}  // namespace

TrackedExpressionAttributes TrackedExpressionAttributes::without_tracking(
    const ExpressionAttributeNames* names, const ExpressionAttributeValues* values) {
  TrackedExpressionAttributes t(names, values);
  t.tracking_ = false;
  return t;
}

common::Result<std::string, std::string> TrackedExpressionAttributes::resolve_name(
    std::string_view text) const {
  if (!is_name_placeholder(text)) return std::string(text);
  if (tracking_) record_name(text);
  if (names_) {
    if (auto it = names_->find(std::string(text)); it != names_->end()) return it->second;
  }
  std::string message(kUndefinedNamePrefix);
  message.append(text);
  return common::Err{std::move(message)};
}

common::Result<const AttributeValue*, std::string> TrackedExpressionAttributes::resolve_value(
    std::string_view text) const {
  if (tracking_) record_value(text);
  if (values_) {
    if (auto it = values_->find(text); it != values_->end()) return &it->second;
  }
  std::string message(kUndefinedValuePrefix);
  message.append(text);
  return common::Err{std::move(message)};
}

void TrackedExpressionAttributes::record_name(std::string_view placeholder) const {
  if (!used_names_.contains(placeholder)) used_names_.emplace(placeholder);
}

void TrackedExpressionAttributes::record_value(std::string_view placeholder) const {
  if (!used_values_.contains(placeholder)) used_values_.emplace(placeholder);
}

void TrackedExpressionAttributes::record_path(const Path& path) const {
  for (const PathElement& step : path) {
    if (step.is_name_placeholder()) record_name(*step.attribute_name());
  }
}

Path TrackedExpressionAttributes::resolve_path_keeping_undefined(const Path& path) const {
  Path out;
  out.reserve(path.size());
  for (const PathElement& step : path) {
    if (!step.is_name_placeholder()) {
      out.push_back(step);
      continue;
    }
    auto resolved = resolve_name(*step.attribute_name());
    out.push_back(resolved ? PathElement::attribute(std::move(resolved).value()) : step);
  }
  return out;
}

errors::Status TrackedExpressionAttributes::check_unused() const {
  if (names_) {
    if (auto message = unused_keys(*names_, used_names_, kUnusedNamesPrefix); !message.empty()) {
      return common::Err{TessaloyError::validation(std::move(message))};
    }
  }
  if (values_) {
    if (auto message = unused_keys(*values_, used_values_, kUnusedValuesPrefix);
        !message.empty()) {
      return common::Err{TessaloyError::validation(std::move(message))};
    }
  }
  return {};
}

}  // namespace tessaloy::expressions
