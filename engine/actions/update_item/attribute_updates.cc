/*
 * Handles the legacy attribute updates in two passes: the first looks only at each entry's action
 * and value type, the second changes an item. Both fold the action to upper case, so delete and
 * DELETE are the same. An unknown action with a value gets through the first pass and is refused
 * by the second. ADD and DELETE with a value go through the update expressions' functions, whose
 * messages are wrapped as validation failures.
 */
#include "engine/actions/update_item/attribute_updates.h"

#include "engine/actions/item_op_common.h"
#include "engine/actions/update_item/rules.h"
#include "engine/expressions/update.h"
#include "engine/validation/texts.h"
#include "engine/validation/validation.h"

namespace tessaloy::actions::update_item {

using common::Err;
using errors::TessaloyError;
using item_op::to_upper_ascii;
using types::Kind;
namespace texts = validation::texts;

namespace {

bool is_set(Kind k) { return k == Kind::SS || k == Kind::NS || k == Kind::BS; }

}  // namespace

errors::Status check_attribute_updates(const AttributeUpdates& updates) {
  for (const auto& [name, update] : updates) {
    const std::string action = to_upper_ascii(update.action);
    if (!update.value) {
      // An unknown action without a value gets this message too, as the only question here is
      // whether it is DELETE.
      if (action != "DELETE") return Err{TessaloyError::validation(std::string(texts::kOnlyDeleteWithoutValue))};
      continue;
    }
    const Kind kind = update.value->kind();
    // PUT takes a value of any type, so it has no type check.
    if (action == "ADD" && kind != Kind::N && !is_set(kind) && kind != Kind::L)
      return Err{TessaloyError::validation(std::string(texts::kAddNotSupported) + std::string(types::kind_name(kind)))};
    if (action == "DELETE" && !is_set(kind))
      return Err{
          TessaloyError::validation(std::string(texts::kDeleteNotSupported) + std::string(types::kind_name(kind)))};
  }
  return {};
}

errors::Status apply_attribute_updates(types::Item& item, const AttributeUpdates& updates,
                                       const helpers::KeySchema& schema) {
  for (const auto& [name, update] : updates) {
    // Tested before the action is looked at, so even a DELETE without a value cannot remove a key
    // attribute.
    if (name == schema.hash_key || (schema.range_key && name == *schema.range_key))
      return Err{helpers::key_attribute_error(name)};
    const std::string action = to_upper_ascii(update.action);
    // The whole name is one path element, so a name such as a.b means a single top-level
    // attribute, not b inside a.
    const expressions::Path path{expressions::PathElement::attribute(name)};
    if (action == "PUT") {
      // A PUT or ADD without a value changes nothing here; refusing it is left to
      // check_attribute_updates.
      if (update.value) item.insert_or_assign(name, *update.value);
    } else if (action == "ADD") {
      if (update.value) {
        if (auto s = expressions::update::apply_add(item, path, *update.value); !s)
          return Err{TessaloyError::validation(std::move(s).error())};
      }
    } else if (action == "DELETE") {
      if (!update.value) {
        // Erasing a name the item lacks does nothing, so removing an absent attribute succeeds.
        item.erase(name);
      } else if (auto s = expressions::update::apply_delete(item, path, *update.value); !s) {
        return Err{TessaloyError::validation(std::move(s).error())};
      }
    } else {
      // Also without a value, for callers that skipped the check.
      return Err{TessaloyError::validation(*validation::format_validation_errors(
          {validation::enum_value_message(action, "attributeUpdates." + name + ".member.action", texts::kActionSet)}))};
    }
  }
  return {};
}

}  // namespace tessaloy::actions::update_item
