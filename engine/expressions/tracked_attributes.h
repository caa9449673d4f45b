// TrackedExpressionAttributes: the one object through which the expression code of a
// request resolves its name placeholders (#n, ExpressionAttributeNames) and value
// placeholders (:v, ExpressionAttributeValues), remembering which ones were used so that
// the operation can reject placeholders that no expression refers to.
//
// The tracker borrows both maps (either may be absent); the request owns them and must
// outlive it. Recording goes through a const tracker (the used sets are mutable and only
// grow), so evaluators that receive a read-only tracker still record. One tracker serves
// one request on one thread; it is not thread-safe.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "common/result.h"
#include "engine/errors/error.h"
#include "engine/expressions/path_element.h"
#include "engine/types/attribute_value.h"

namespace tessaloy::expressions {

// A request's ExpressionAttributeNames (placeholder to attribute name) and
// ExpressionAttributeValues (placeholder to value).
using ExpressionAttributeNames = std::map<std::string, std::string>;
using ExpressionAttributeValues = types::Item;

class TrackedExpressionAttributes {
 public:
  // A tracker that records every placeholder it resolves (the service's `new`).
  TrackedExpressionAttributes(const ExpressionAttributeNames* names,
                              const ExpressionAttributeValues* values)
      : names_(names), values_(values), tracking_(true) {}

  // The same resolver recording nothing, for passes after a tracked pass has already
  // validated the request (per-item filtering, importer match conditions, ...).
  static TrackedExpressionAttributes without_tracking(const ExpressionAttributeNames* names,
                                                      const ExpressionAttributeValues* values);

  bool tracking() const { return tracking_; }
  const ExpressionAttributeNames* names() const { return names_; }
  const ExpressionAttributeValues* values() const { return values_; }

  // The attribute name a path step stands for. An empty text or one not beginning with
  // '#' is a literal name and comes back unchanged without being recorded. A '#' text is
  // recorded first (also when undefined), then looked up; undefined gives
  // "An expression attribute name used in the document path is not defined; attribute name: {}".
  common::Result<std::string, std::string> resolve_name(std::string_view text) const;

  // The value a placeholder stands for (borrowed from the values map). The text is
  // recorded first and looked up unchanged; undefined gives
  // "An expression attribute value used in expression is not defined; attribute value: {}".
  common::Result<const AttributeValue*, std::string> resolve_value(std::string_view text) const;

  // Recording without resolving, for the walks over parsed expressions. These record
  // regardless of the tracking flag (the walks are only run over tracking trackers).
  void record_name(std::string_view placeholder) const;
  void record_value(std::string_view placeholder) const;
  // Records every attribute step of the path that begins with '#' (not only the first).
  void record_path(const Path& path) const;

  // The path with every '#' step replaced by its name (recording it when tracking); the
  // first undefined placeholder ends the call with its message.
  common::Result<Path, std::string> resolve_path(const Path& path) const;

  // The same, keeping an undefined step as written (no error); used to compare update
  // paths for overlaps.
  Path resolve_path_keeping_undefined(const Path& path) const;

  // Fails with one ValidationException naming the keys of the names map never recorded
  // ("Value provided in ExpressionAttributeNames unused in expressions: keys: {#a, #b}"),
  // else those of the values map; names are reported before values, never both.
  errors::Status check_unused() const;

  const std::set<std::string, std::less<>>& used_names() const { return used_names_; }
  const std::set<std::string, std::less<>>& used_values() const { return used_values_; }

 private:
  const ExpressionAttributeNames* names_;
  const ExpressionAttributeValues* values_;
  bool tracking_;
  mutable std::set<std::string, std::less<>> used_names_;
  mutable std::set<std::string, std::less<>> used_values_;

  // The walk both resolve_path forms share; `keep_undefined` chooses what an undefined step does.
  common::Result<Path, std::string> resolve_steps(const Path& path, bool keep_undefined) const;
};

}  // namespace tessaloy::expressions
