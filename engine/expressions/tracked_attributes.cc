/*
 * Resolves name and value placeholders against two borrowed maps and keeps the set of placeholders
 * that were asked for. Lookups go through resolve_name and resolve_value, which record first when
 * tracking is on; the path functions send each placeholder step through resolve_name, and the
 * record functions fill the same sets without any lookup. check_unused then compares the map keys
 * with those sets, so it has to run after every expression of the request has been resolved or
 * recorded.
 */
#include "engine/expressions/tracked_attributes.h"

#include "engine/expressions/texts.h"

namespace tessaloy::expressions {
namespace {

// The emptiness test comes first because text[0] may not be read on an empty view.
bool is_name_placeholder(std::string_view text) { return !text.empty() && text[0] == '#'; }

// The refusal naming the keys of the map `member` (already in byte order) that `used`
// lacks, or empty when there are none.
template <class Map>
std::string unused_keys(const Map& map, const std::set<std::string, std::less<>>& used,
                        std::string_view member) {
  // A separate flag marks the first key, since an empty joined text could also mean that an empty
  // key was already added.
  std::string joined;
  bool any = false;
  for (const auto& [key, value] : map) {
    if (used.contains(key)) continue;
    if (any) joined.append(texts::kKeySeparator);
    joined.append(key);
    any = true;
  }
  if (!any) return {};
  return common::text::fill(texts::kUnusedTemplate, {member, joined});
}

}  // namespace

TrackedExpressionAttributes TrackedExpressionAttributes::without_tracking(
    const ExpressionAttributeNames* names, const ExpressionAttributeValues* values) {
  TrackedExpressionAttributes t(names, values);
  // The public constructor turns tracking on, so this factory switches it off on the finished
  // object.
  t.tracking_ = false;
  return t;
}

common::Result<std::string, std::string> TrackedExpressionAttributes::resolve_name(
    std::string_view text) const {
  if (!is_name_placeholder(text)) return std::string(text);
  // Recording comes before the lookup, so a placeholder that turns out undefined still counts as
  // used.
  if (tracking_) record_name(text);
  if (names_) {
    // The names map has the default string comparator, which cannot search by string_view, so a
    // temporary string is built for the lookup.
    if (auto it = names_->find(std::string(text)); it != names_->end()) return it->second;
  }
  std::string message(texts::kUndefinedNamePrefix);
  message.append(text);
  return common::Err{std::move(message)};
}

common::Result<const AttributeValue*, std::string> TrackedExpressionAttributes::resolve_value(
    std::string_view text) const {
  if (tracking_) record_value(text);
  if (values_) {
    // The pointer leads into the caller's map and holds only while that entry exists.
    if (auto it = values_->find(text); it != values_->end()) return &it->second;
  }
  std::string message(texts::kUndefinedValuePrefix);
  message.append(text);
  return common::Err{std::move(message)};
}

void TrackedExpressionAttributes::record_name(std::string_view placeholder) const {
  // Looking first avoids building a string for a placeholder that is already recorded.
  if (!used_names_.contains(placeholder)) used_names_.emplace(placeholder);
}

void TrackedExpressionAttributes::record_value(std::string_view placeholder) const {
  if (!used_values_.contains(placeholder)) used_values_.emplace(placeholder);
}

void TrackedExpressionAttributes::record_path(const Path& path) const {
  for (const PathElement& step : path) {
    // Only a placeholder step is dereferenced here; index steps and literal names are skipped.
    if (step.is_name_placeholder()) record_name(*step.attribute_name());
  }
}

// With #x defined as attrx, the path #u.#x[1] becomes #u.attrx[1] when undefined steps are kept,
// and an error naming #u otherwise. Steps visited before an error stay recorded.
common::Result<Path, std::string> TrackedExpressionAttributes::resolve_steps(const Path& path,
                                                                            bool keep_undefined) const {
  Path out;
  out.reserve(path.size());
  for (const PathElement& step : path) {
    if (!step.is_name_placeholder()) {
      out.push_back(step);
      continue;
    }
    auto resolved = resolve_name(*step.attribute_name());
    if (resolved) out.push_back(PathElement::attribute(std::move(resolved).value()));
    else if (keep_undefined) out.push_back(step);
    else return common::Err{std::move(resolved).error()};
  }
  return out;
}

common::Result<Path, std::string> TrackedExpressionAttributes::resolve_path(const Path& path) const {
  return resolve_steps(path, false);
}

Path TrackedExpressionAttributes::resolve_path_keeping_undefined(const Path& path) const {
  // Taking the value unchecked is sound because resolve_steps returns an error only when
  // keep_undefined is false.
  return std::move(resolve_steps(path, true)).value();
}

// An absent map is skipped and an empty one has no key to report. A tracker made by
// without_tracking has empty sets unless a record function was called, so it reports every key.
errors::Status TrackedExpressionAttributes::check_unused() const {
  if (names_) {
    if (auto message = unused_keys(*names_, used_names_, texts::kAttributeNames); !message.empty()) {
      return common::Err{TessaloyError::validation(std::move(message))};
    }
  }
  if (values_) {
    if (auto message = unused_keys(*values_, used_values_, texts::kAttributeValues);
        !message.empty()) {
      return common::Err{TessaloyError::validation(std::move(message))};
    }
  }
  return {};
}

}  // namespace tessaloy::expressions
