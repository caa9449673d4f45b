/*
 * Parses projection text into raw paths and later copies the values they reach from a source item
 * into a fresh one. Parsing alternates between reading a path and expecting a comma. Applying
 * resolves placeholders, looks the path up in the source and inserts a copy of what was found,
 * opening containers on the way. The lookup comes before the insertion, so a path that leads
 * nowhere leaves no empty containers in the result.
 */
#include "engine/expressions/projection.h"

#include "engine/expressions/condition.h"
#include "engine/expressions/paths.h"
#include "engine/expressions/texts.h"
#include "engine/expressions/update.h"

namespace tessaloy::expressions::projection {

using common::Err;
using tokenizer::TokenKind;
using tokenizer::TokenStream;

namespace {

// "Invalid ProjectionExpression: {message}".
std::string invalid(std::string_view message) { return texts::invalid(texts::kProjectionExpression, message); }

// The empty container the step `next` needs: a list for an index, a map for a name.
AttributeValue empty_container_for(const PathElement& next) {
  return next.is_index() ? AttributeValue::l({}) : AttributeValue::m({});
}

}  // namespace

// Errors come back without the "Invalid ProjectionExpression" prefix; parse adds it.
common::Result<Path, std::string> parse_path(TokenStream& ts) {
  // The same reader, reserved-word test and messages as every other document path.
  return condition::parse_raw_path(ts);
}

common::Result<ProjectionExpr, std::string> parse(std::string_view text) {
  auto tokens = tokenizer::tokenize(text);
  if (!tokens) return Err{invalid(update::tokenize_error_text(text, tokens.error()))};
  TokenStream ts(std::move(*tokens));
  ProjectionExpr expr;
  if (ts.at_end()) return expr;
  for (;;) {
    auto path = parse_path(ts);
    if (!path) return Err{invalid(path.error())};
    expr.push_back(std::move(*path));
    const tokenizer::Token* t = ts.peek();
    if (!t) return expr;
    // A path may be followed only by a comma or the end of the text. The template supplies this
    // whole message, so invalid() isn't applied to it.
    if (t->kind != TokenKind::Comma)
      return Err{common::text::fill(texts::kUnexpectedTokenTemplate, {texts::kProjectionExpression, t->display()})};
    ts.advance();
  }
}

// A dropped value leaves nothing behind: each container created here fits the step after it, so a
// kind mismatch can only be met before the first one is created.
void insert_nested(AttributeValue& container, std::span<const PathElement> rest, AttributeValue value) {
  AttributeValue* current = &container;
  for (;;) {
    const PathElement& step = rest.front();
    const bool last = rest.size() == 1;
    if (const std::string* name = step.attribute_name()) {
      if (!current->is(types::Kind::M)) return;
      AttributeValue::Map& map = current->map();
      if (last) {
        map.insert_or_assign(*name, std::move(value));
        return;
      }
      auto member = map.find(*name);
      // rest[1] exists because this isn't the last step.
      if (member == map.end()) member = map.emplace(*name, empty_container_for(rest[1])).first;
      current = &member->second;
    } else {
      if (!current->is(types::Kind::L)) return;
      AttributeValue::List& list = current->list();
      // The index itself is not kept: elements come in the order their paths were written.
      if (last) {
        list.push_back(std::move(value));
        return;
      }
      list.push_back(empty_container_for(rest[1]));
      // Taken after the push, which may move the list's elements to new storage.
      current = &list.back();
    }
    rest = rest.subspan(1);
  }
}

void insert_at_path(Item& result, const Path& path, AttributeValue value) {
  if (path.empty()) return;
  const std::string* first = path.front().attribute_name();
  if (!first) return;
  if (path.size() == 1) {
    result.insert_or_assign(*first, std::move(value));
    return;
  }
  auto it = result.find(*first);
  if (it == result.end()) it = result.emplace(*first, empty_container_for(path[1])).first;
  insert_nested(it->second, std::span<const PathElement>(path).subspan(1), std::move(value));
}

common::Result<Item, std::string> apply(const Item& source, const ProjectionExpr& expr,
                                        const TrackedExpressionAttributes& tracker,
                                        const std::vector<std::string>& always_copied) {
  Item result;
  for (const std::string& name : always_copied) {
    if (auto it = source.find(name); it != source.end()) result.insert_or_assign(name, it->second);
  }
  for (const Path& raw : expr) {
    // Resolution comes before the lookup, so an undefined placeholder fails the call even when the
    // item lacks the attribute.
    Path path = QV_TRY(resolve_path_elements(raw, tracker));
    if (const AttributeValue* found = find_path(source, path)) insert_at_path(result, path, *found);
  }
  return result;
}

void track_projection_expr(const TrackedExpressionAttributes& tracker, const ProjectionExpr& expr) {
  for (const Path& path : expr) tracker.record_path(path);
}

}  // namespace tessaloy::expressions::projection
