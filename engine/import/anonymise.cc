/*
 * Rewrites attributes of an item in place by applying rules, each made of a condition, a path and
 * an action. A rule whose condition holds and whose path resolves gets a replacement, either
 * remembered in the consistency map or freshly produced by generate_value, and the result is
 * written back at the same path. Rules run in order on the same item, so later ones see the values
 * earlier ones wrote. Warnings are gathered per item and then merged into the caller's collection,
 * which drops repeated texts.
 */
#include "engine/import/anonymise.h"

#include <algorithm>

#include "common/crypto/digest.h"
#include "engine/expressions/condition.h"
#include "engine/expressions/paths.h"
#include "engine/expressions/utf8.h"
#include "engine/import/fake_data.h"

namespace tessaloy::import::anonymise {
namespace {

using types::Kind;

constexpr const char* kRedacted = "[REDACTED]";

// The unit is a string rather than a char, so a mask character of several UTF-8 bytes is repeated
// whole.
std::string repeat(const std::string& c, std::size_t times) {
  std::string out;
  out.reserve(c.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += c;
  return out;
}

// Byte offsets of the characters of a UTF-8 text (invalid bytes count as one), then its end.
std::vector<std::size_t> char_starts(const std::string& s) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < s.size();) {
    starts.push_back(i);
    char32_t cp;
    std::size_t n = expressions::utf8::decode(s, i, cp);
    // Decode returns 0 on invalid input; stepping one byte then keeps the loop from standing
    // still.
    i += n == 0 ? 1 : n;
  }
  // The end offset makes the size one more than the character count, and gives mask a valid index
  // when nothing is to be kept.
  starts.push_back(s.size());
  return starts;
}

// With mask character * and keep_last 2, "abcdef" has n = 6, so four stars are followed by the
// text from starts[4], giving "****ef".
AttributeValue mask(const config::MaskAction& m, const AttributeValue& old) {
  const std::uint64_t k = m.keep_last;
  if (old.is(Kind::S)) {
    const std::string& text = old.text();
    auto starts = char_starts(text);
    const std::uint64_t n = starts.size() - 1;
    // Must come before the subtraction: n - k is unsigned and would wrap to a huge repeat count.
    if (n <= k) return old;
    return AttributeValue::s(repeat(m.mask_char, n - k) + text.substr(starts[n - k]));
  }
  if (old.is(Kind::N)) {
    const std::string& text = old.text();
    // Counted in bytes, sign and decimal point included: keeping 2 of -12.5 gives ***.5, which is
    // returned as a string value.
    const std::uint64_t n = text.size();
    if (n <= k) return old;
    return AttributeValue::s(repeat(m.mask_char, n - k) + text.substr(n - k));
  }
  // Other kinds get a fixed four mask characters, whatever their size or keep_last.
  return AttributeValue::s(repeat(m.mask_char, 4));
}

// The digest depends only on the salt and the old value, so equal inputs give equal results
// without any stored state.
AttributeValue hash(const config::HashAction& h, const AttributeValue& old) {
  std::string input = h.salt;
  if (old.is(Kind::S) || old.is(Kind::N) || old.is(Kind::B)) input += old.text();
  else input += old.to_json();
  return AttributeValue::s(common::crypto::to_hex(common::crypto::sha256(input)));
}

// Binary, list and map values keep their kind but become empty; the remaining kinds, numbers
// included, turn into the marker string.
AttributeValue redact(const AttributeValue& old) {
  switch (old.kind()) {
    case Kind::B: return AttributeValue::b("");
    case Kind::L: return AttributeValue::l({});
    case Kind::M: return AttributeValue::m({});
    default: return AttributeValue::s(kRedacted);
  }
}

// Gives the first path element's name, so a rule on a nested path counts under its top-level
// attribute. The result can be null and must be checked.
const std::string* rule_field(const config::ValidatedRule& rule) {
  return rule.path.empty() ? nullptr : rule.path.front().attribute_name();
}

}  // namespace

void Warnings::add_once(std::string text) {
  // The set takes a copy, which leaves the text intact for the move into the list; the list keeps
  // first-seen order.
  if (seen.insert(text).second) list.push_back(std::move(text));
}

AttributeValue generate_value(const config::ValidatedAction& action, const AttributeValue& old) {
  // std::visit needs an overload for each action alternative, so a new action type does not
  // compile until it is handled here.
  struct Visitor {
    const AttributeValue& old;
    AttributeValue operator()(const config::FakeAction& f) const {
      // A number stays a number: the configured generator is not consulted for it.
      if (old.is(Kind::N)) return AttributeValue::n(std::to_string(fake_data::uniform(1000, 9999)));
      return AttributeValue::s(fake_data::generate(f.generator));
    }
    AttributeValue operator()(const config::MaskAction& m) const { return mask(m, old); }
    AttributeValue operator()(const config::HashAction& h) const { return hash(h, old); }
    AttributeValue operator()(const config::RedactAction&) const { return redact(old); }
    AttributeValue operator()(const config::NullAction&) const { return AttributeValue::null(true); }
  };
  return std::visit(Visitor{old}, action);
}

void anonymise_item(Item& item, const std::vector<config::ValidatedRule>& rules,
                    const std::set<std::string, std::less<>>& consistency_fields,
                    consistency::ConsistencyMap& map, const std::vector<std::string>& key_attribute_names,
                    Warnings& warnings) {
  std::vector<std::string> item_warnings;
  for (const auto& rule : rules) {
    // An evaluation error (an undefined placeholder, say) means the rule does not apply.
    static const expressions::ExpressionAttributeNames kNoNames;
    static const expressions::ExpressionAttributeValues kNoValues;
    auto holds = expressions::condition::evaluate_without_tracking(rule.condition, item, &kNoNames, &kNoValues);
    if (!holds || !*holds) continue;
    auto old = expressions::resolve_path(item, rule.path);
    // An absent path is skipped, so a rule replaces existing values and does not create
    // attributes.
    if (!old) continue;

    const std::string* field = rule_field(rule);
    const std::string field_name = field ? *field : std::string{};
    AttributeValue replacement;
    // Hash actions bypass the map because they already repeat the same output for the same salt
    // and value.
    const bool consistent = field && consistency_fields.contains(*field) &&
                            !std::holds_alternative<config::HashAction>(rule.action);
    if (consistent) {
      if (auto stored = map.get(field_name, *old)) {
        replacement = std::move(*stored);
      } else {
        replacement = generate_value(rule.action, *old);
        // A warning from the insert does not stop the rule; the new replacement is still written.
        if (auto warning = map.insert(field_name, *old, replacement)) item_warnings.push_back(std::move(*warning));
      }
    } else {
      replacement = generate_value(rule.action, *old);
    }

    // The text names the field but no item, so repeats across items collapse into one warning.
    if (field && std::find(key_attribute_names.begin(), key_attribute_names.end(), *field) != key_attribute_names.end())
      item_warnings.push_back("anonymising key attribute '" + field_name + "' — potential for collisions");

    // A failed write is recorded and the remaining rules still run.
    if (auto st = expressions::set_path(item, rule.path, std::move(replacement)); !st)
      item_warnings.push_back("failed to set path '" + field_name + "': " + st.error());
  }
  for (auto& w : item_warnings) warnings.add_once(std::move(w));
}

}  // namespace tessaloy::import::anonymise
