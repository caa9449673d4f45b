/*
 * Turns the parsed right-hand side of a SET assignment into one attribute value, or a validation
 * error. Operands are bound from the parameters first, then any path is looked up in the item, and
 * only then are kinds and limits judged. The item is only read, so storing the result is left to
 * the caller.
 */
#include "engine/partiql/set_values.h"

#include <string>

#include "engine/expressions/texts.h"
#include "engine/expressions/update.h"
#include "engine/partiql/nested_paths.h"
#include "engine/partiql/texts.h"
#include "engine/types/decimal.h"

namespace tessaloy::partiql::evaluation {

namespace {

errors::TessaloyError validation_error(std::string_view text) { return TessaloyError::validation(std::string(text)); }

// A number text as an exact decimal within the limits of a stored number.
errors::Result<types::Decimal> read_number(const std::string& text) {
  auto parsed = types::Decimal::parse(text);
  if (!parsed)
    return common::Err{validation_error(std::string(expressions::texts::kInvalidNumberPrefix) + parsed.error())};
  // Parsing accepts numbers that cannot be stored: 1e999999 gets through parse and is refused
  // here, before it can reach an addition or be formatted.
  if (auto limits = expressions::update::check_number_limits(*parsed); !limits)
    return common::Err{validation_error(limits.error())};
  return std::move(parsed).value();
}

// The operand is checked before the path is looked up, so n + 'x' fails even on an item without n.
errors::Result<AttributeValue> arithmetic(const std::string& path, const parser::PartiqlValue& operand_value,
                                          const Item& item, const Parameters& params, bool subtract) {
  const auto type_failure = [subtract] {
    return common::text::fill(texts::kNumericOperandsTemplate, subtract ? "subtract" : "add");
  };
  const AttributeValue operand = QV_TRY(resolve_value(operand_value, params));
  if (!operand.is(types::Kind::N)) return common::Err{validation_error(type_failure())};
  const types::Decimal y = QV_TRY(read_number(operand.text()));
  const AttributeValue* current = resolve_nested_path(item, path);
  if (current == nullptr) {
    // Adding to a missing path returns the operand as it was bound, without reformatting; its
    // limits were already checked by read_number.
    if (!subtract) return operand;
    return AttributeValue::n(expressions::update::format_number(-y));
  }
  if (!current->is(types::Kind::N)) return common::Err{validation_error(type_failure())};
  const types::Decimal x = QV_TRY(read_number(current->text()));
  const types::Decimal result = subtract ? x - y : x + y;
  // Two storable operands can still give a result that is not: 9E125 + 9E125 is 1.8E126.
  if (auto limits = expressions::update::check_number_limits(result); !limits)
    return common::Err{validation_error(limits.error())};
  return AttributeValue::n(expressions::update::format_number(result));
}

// Other kinds than S pass through unchanged, and the caller decides whether they are lists. The
// value found is copied, since the caller moves elements out of its operands.
AttributeValue list_operand(AttributeValue bound, const Item& item) {
  if (!bound.is(types::Kind::S)) return bound;
  const AttributeValue* found = resolve_nested_path(item, bound.text());
  return found != nullptr ? *found : AttributeValue::l({});
}

}  // namespace

errors::Result<AttributeValue> resolve_set_value(const parser::SetValue& value, const Item& item,
                                                 const Parameters& params) {
  using parser::SetValue;
  if (const auto* plain = std::get_if<SetValue::Value>(&value.value)) return resolve_value(plain->value, params);
  if (const auto* add = std::get_if<SetValue::Add>(&value.value))
    return arithmetic(add->path, add->value, item, params, false);
  if (const auto* sub = std::get_if<SetValue::Subtract>(&value.value))
    return arithmetic(sub->path, sub->value, item, params, true);
  // The last alternative is taken without a test; std::get throws for any other, so a new kind of
  // SetValue needs its own branch above.
  const auto& append = std::get<SetValue::ListAppend>(value.value);
  // Both operands are bound before either path is read, so an unbound parameter is reported ahead
  // of an operand that is no list.
  AttributeValue first = QV_TRY(resolve_value(append.first, params));
  AttributeValue second = QV_TRY(resolve_value(append.second, params));
  first = list_operand(std::move(first), item);
  second = list_operand(std::move(second), item);
  if (!first.is(types::Kind::L) || !second.is(types::Kind::L))
    return common::Err{validation_error(texts::kListAppendNeedsLists)};
  for (auto& element : second.list()) first.list().push_back(std::move(element));
  return first;
}

}  // namespace tessaloy::partiql::evaluation
