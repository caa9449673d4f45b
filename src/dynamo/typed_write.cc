/*
 * Turns a table description, a stored item and a caller's plain values into what a typed write
 * needs: a key, type hints, and a condition that fails once the item has changed. key_schema_of
 * supplies the KeySchema that the key, hint and guard functions take. add_unchanged_condition
 * picks a free placeholder prefix, has one GuardBuilder collect terms and placeholders, and merges
 * both into the TypedWrite, so the caller's own condition and placeholders must already be there.
 * The update functions parse an expression and look only at its plain SET assignments. No state
 * outlives a call.
 */
#include "src/dynamo/typed_write.h"

#include <algorithm>

#include "engine/expressions/paths.h"
#include "engine/expressions/update.h"
#include "src/aws/serialization.h"

namespace quorvane::dynamo {

namespace {

namespace ser = aws::serialization;

// The guard stays well inside the service's limits on one expression (4 KB of text, 300
// operators), leaving room for the caller's condition.
constexpr std::size_t kGuardTextBudget = 3600;
constexpr std::size_t kGuardOperatorBudget = 240;
// A map or list compared member by member costs this many operators at most; a larger one
// is compared whole.
constexpr std::size_t kContainerOperatorLimit = 40;

// A missing member and one that is not a string both read as empty text, so callers have a single
// case to test.
std::string member_text(const Value& object, const char* name) {
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A placeholder prefix that no placeholder of the caller begins with.
std::string free_prefix(const TypedWrite& w) {
  // A caller's "#qvg0" clashes with "qvg" and moves the guard to "qvgx". The search ends because a
  // key clashes only while it is longer than the prefix, which grows each round.
  std::string prefix = "qvg";
  auto clashes = [&](const std::string& p) {
    auto starts = [&](const std::string& key, char sigil) {
      return key.size() > p.size() && key[0] == sigil && key.compare(1, p.size(), p) == 0;
    };
    if (w.expression_attribute_names) {
      for (const auto& [k, _] : *w.expression_attribute_names) {
        if (starts(k, '#')) return true;
      }
    }
    if (w.expression_attribute_values) {
      for (const auto& [k, _] : *w.expression_attribute_values) {
        if (starts(k, ':')) return true;
      }
    }
    return false;
  };
  while (clashes(prefix)) prefix += 'x';
  return prefix;
}

// Whether `text` is wholly inside one pair of parentheses (wrapping it again would be
// refused as redundant).
bool wholly_parenthesised(const std::string& text) {
  if (text.size() < 2 || text.front() != '(' || text.back() != ')') return false;
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '(') ++depth;
    // Depth back at zero before the last character means the opening parenthesis closed early:
    // "(a) OR (b)" is given up at its third character and still needs wrapping.
    if (text[i] == ')' && --depth == 0 && i + 1 < text.size()) return false;
  }
  return true;
}

// Counts characters instead of parsing, which tends to come out high: "a = :v" gives 3, one for
// the sign and two for the spaces, though it holds one operator.
std::size_t operator_estimate(const std::string& text) {
  std::size_t n = 0;
  for (char c : text) n += (c == '=' || c == '<' || c == '>' || c == '(' || c == ',') ? 1 : 0;
  for (std::size_t at = 0; (at = text.find(' ', at)) != std::string::npos; ++at) ++n;
  return n;
}

// Builds the guard's terms and their placeholders.
class GuardBuilder {
 public:
  explicit GuardBuilder(std::string prefix) : prefix_(std::move(prefix)) {}

  // An attribute name keeps one placeholder however often it occurs, so a nested member shares the
  // one of a top-level attribute with the same name. The number is the map's size before the
  // insertion.
  std::string name(const std::string& attribute) {
    auto [it, added] = names_.emplace(attribute, "");
    if (added) it->second = "#" + prefix_ + std::to_string(names_.size() - 1);
    return it->second;
  }
  // Each call makes a new placeholder, even for equal values. Nothing is erased from values_ while
  // terms are built, so its size is a free number.
  std::string value(AttributeValue v) {
    std::string key = ":" + prefix_ + std::to_string(values_.size());
    values_.emplace(key, std::move(v));
    return key;
  }

  // The terms that hold while the value at `path` is `v`, and how many operators they use.
  void terms(const std::string& path, const AttributeValue& v, std::vector<std::string>& out, std::size_t& ops) {
    using tessaloy::types::Kind;
    const bool container = v.is(Kind::M) || v.is(Kind::L);
    // A flat map of 18 scalars costs 3 + 18 * 2 = 39 and is unfolded; with 19 it costs 41 and is
    // compared whole. A container nested in an unfolded one costs less than its parent, so it is
    // unfolded too.
    if (container && operators_of(v) <= kContainerOperatorLimit) {
      const std::size_t n = v.is(Kind::M) ? v.map().size() : v.list().size();
      // An empty string or the other kind of empty container also has size 0, so an empty map or
      // list needs its type checked. With members, the paths below match only the right kind.
      if (n == 0) {
        out.push_back("attribute_type(" + path + ", " + value(AttributeValue::s(v.is(Kind::M) ? "M" : "L")) + ")");
        ops += 1;
      }
      // The member terms alone would still hold after someone added a member. Together with the
      // size they leave no room for an extra one.
      out.push_back("size(" + path + ") = " + value(AttributeValue::n(std::to_string(n))));
      ops += 2;
      if (v.is(Kind::M)) {
        for (const auto& [k, member] : v.map()) terms(path + "." + name(k), member, out, ops);
      } else {
        for (std::size_t i = 0; i < n; ++i) terms(path + "[" + std::to_string(i) + "]", v.list()[i], out, ops);
      }
      return;
    }
    out.push_back(path + " = " + value(v));
    ops += 1;
  }

  // Turns the map round to placeholder -> attribute name, the direction a request uses.
  NameMap take_names() {
    NameMap out;
    for (auto& [attribute, placeholder] : names_) out.emplace(placeholder, attribute);
    return out;
  }
  // Moves the values out, so the builder is finished after this call.
  Item take_values() { return std::move(values_); }

 private:
  // Operators of the member-by-member comparison of a value (one for a whole comparison).
  static std::size_t operators_of(const AttributeValue& v) {
    using tessaloy::types::Kind;
    if (v.is(Kind::M)) {
      // The 3 stands for attribute_type, size and the equals sign; each member adds its own cost
      // and one AND.
      std::size_t n = 3;
      for (const auto& [_, m] : v.map()) n += operators_of(m) + 1;
      return n;
    }
    if (v.is(Kind::L)) {
      std::size_t n = 3;
      for (const auto& e : v.list()) n += operators_of(e) + 1;
      return n;
    }
    return 1;
  }

  std::string prefix_;
  std::map<std::string, std::string> names_;  // attribute name -> placeholder
  Item values_;
};

// The collected paths point into `expr`, which must outlive `out`. Sums, functions and copies from
// another path are skipped, since their placeholder is not itself the value stored at the path.
void collect_set_values(const tessaloy::expressions::update::UpdateExpr& expr,
                        std::vector<std::pair<const tessaloy::expressions::Path*, std::string>>& out) {
  using tessaloy::expressions::update::SetOperand;
  using tessaloy::expressions::update::SetValue;
  for (const auto& action : expr.set_actions) {
    if (action.value.kind != SetValue::Kind::Single || action.value.operands.size() != 1) continue;
    const SetOperand& operand = action.value.operands[0];
    if (operand.kind == SetOperand::Kind::Value) out.emplace_back(&action.path, operand.value);
  }
}

}  // namespace

std::optional<KeySchema> key_schema_of(const Value& description) {
  auto table = description.find("Table");
  if (table == description.end() || !table->is_object()) return std::nullopt;
  auto keys = table->find("KeySchema");
  if (keys == table->end() || !keys->is_array()) return std::nullopt;
  std::map<std::string, std::string> types;
  if (auto defs = table->find("AttributeDefinitions"); defs != table->end() && defs->is_array()) {
    for (const auto& d : *defs) {
      if (d.is_object()) types[member_text(d, "AttributeName")] = member_text(d, "AttributeType");
    }
  }
  KeySchema schema;
  // One pass per role puts the partition key first whatever the order in the description, which
  // add_unchanged_condition relies on when it takes the front attribute.
  for (const char* role : {"HASH", "RANGE"}) {
    for (const auto& k : *keys) {
      if (!k.is_object() || member_text(k, "KeyType") != role) continue;
      std::string name = member_text(k, "AttributeName");
      if (name.empty()) return std::nullopt;
      // An attribute without a definition gets an empty type and therefore no hint.
      schema.attributes.emplace_back(name, types[name]);
    }
    if (schema.attributes.empty()) return std::nullopt;  // no partition key
  }
  return schema;
}

Item key_type_hints(const KeySchema& schema) {
  Item hints;
  for (const auto& [name, type] : schema.attributes) {
    if (type == "B") hints.emplace(name, AttributeValue::b(""));
  }
  return hints;
}

std::optional<Item> key_of(const Value& plain_item, const KeySchema& schema) {
  if (!plain_item.is_object()) return std::nullopt;
  const Item hints = key_type_hints(schema);
  Item key;
  for (const auto& [name, type] : schema.attributes) {
    auto it = plain_item.find(name);
    if (it == plain_item.end()) return std::nullopt;
    auto hint = hints.find(name);
    // The hint pointer refers into `hints`, which lives as long as the loop.
    AttributeValue v = ser::typed_like(*it, hint == hints.end() ? nullptr : &hint->second);
    // One value that cannot serve as a key voids the whole key, so callers never get a partial
    // one.
    if (!v.to_key_string()) return std::nullopt;
    key.emplace(name, std::move(v));
  }
  return key;
}

Item hints_for(const std::optional<Item>& stored, const KeySchema& schema) {
  Item hints = stored ? *stored : Item{};
  // emplace leaves an existing entry alone, so a stored key value wins over the hint from its
  // declared type.
  for (auto& [name, hint] : key_type_hints(schema)) hints.emplace(name, std::move(hint));
  return hints;
}

bool is_original(const std::optional<Item>& stored, const Value& original) {
  if (!original.is_object()) return false;
  if (!stored) return original.empty();
  return ser::same_item_as_plain(*stored, original);
}

void add_unchanged_condition(TypedWrite& write, const std::optional<Item>& stored, const KeySchema& schema) {
  // The prefix is chosen from the caller's placeholders, before any of the guard's own are merged
  // in.
  GuardBuilder b(free_prefix(write));
  // The schema must hold at least one attribute, as one from key_schema_of does.
  const std::string& partition_key = schema.attributes.front().first;
  std::vector<std::string> terms;
  if (!stored) {
    terms.push_back("attribute_not_exists(" + b.name(partition_key) + ")");
  } else {
    terms.push_back("attribute_exists(" + b.name(partition_key) + ")");
    const std::string caller = write.condition_expression.value_or("");
    std::size_t length = caller.size() + terms.front().size();
    // The 2 covers attribute_exists and the AND that joins it to the caller's condition.
    std::size_t ops = operator_estimate(caller) + 2;
    // Key attributes are left out of the checks because the write finds the item by them, so they
    // cannot differ.
    auto is_key = [&](const std::string& attribute) {
      return std::any_of(schema.attributes.begin(), schema.attributes.end(),
                         [&](const auto& k) { return k.first == attribute; });
    };
    // Attributes the write adds must not have been added by someone else meanwhile.
    std::vector<std::pair<std::string, const AttributeValue*>> checks;
    // The pointers refer into `stored`, which outlives the list.
    for (const auto& [attribute, v] : *stored) {
      if (!is_key(attribute)) checks.emplace_back(attribute, &v);
    }
    // A null value marks an attribute that must be absent. Updates and deletes carry just the key
    // in `item`, so this finds something only for a put.
    for (const auto& [attribute, _] : write.item) {
      if (!is_key(attribute) && !stored->contains(attribute)) checks.emplace_back(attribute, nullptr);
    }
    for (const auto& [attribute, v] : checks) {
      std::vector<std::string> more;
      std::size_t more_ops = 0;
      if (v) {
        b.terms(b.name(attribute), *v, more, more_ops);
      } else {
        more.push_back("attribute_not_exists(" + b.name(attribute) + ")");
        more_ops = 1;
      }
      std::size_t more_length = 0;
      // The 5 is the length of " AND ".
      for (const auto& t : more) more_length += t.size() + 5;
      if (length + more_length > kGuardTextBudget || ops + more_ops + more.size() > kGuardOperatorBudget) break;
      length += more_length;
      ops += more_ops + more.size();
      for (auto& t : more) terms.push_back(std::move(t));
    }
  }
  std::string guard;
  for (const auto& t : terms) guard += (guard.empty() ? "" : " AND ") + t;
  if (write.condition_expression && !write.condition_expression->empty()) {
    const std::string& c = *write.condition_expression;
    // AND binds tighter than OR, so "a OR b" joined without parentheses would let a write through
    // on `a` alone, whatever the guard says.
    guard = (wholly_parenthesised(c) ? c : "(" + c + ")") + " AND " + guard;
  }
  // `c` refers to the old text, so the condition is replaced only after the guard has been joined
  // to it.
  write.condition_expression = std::move(guard);
  // Empty maps are refused, so a guard without values adds none.
  for (auto& [k, v] : b.take_names()) {
    if (!write.expression_attribute_names) write.expression_attribute_names.emplace();
    write.expression_attribute_names->emplace(k, std::move(v));
  }
  for (auto& [k, v] : b.take_values()) {
    if (!write.expression_attribute_values) write.expression_attribute_values.emplace();
    write.expression_attribute_values->emplace(k, std::move(v));
  }
}

Item update_value_hints(const std::string& update_expression, const std::optional<Value>& names,
                        const Item& stored) {
  namespace ex = tessaloy::expressions;
  auto parsed = ex::update::parse(update_expression);
  if (!parsed) return {};
  std::vector<std::pair<const ex::Path*, std::string>> sets;
  collect_set_values(*parsed, sets);
  NameMap name_map;
  if (names && names->is_object()) {
    for (auto it = names->begin(); it != names->end(); ++it) {
      if (it.value().is_string()) name_map.emplace(it.key(), it.value().get<std::string>());
    }
  }
  Item hints;
  std::vector<std::string> conflicting;
  for (const auto& [path, placeholder] : sets) {
    // Names are resolved step by step; list indexes are copied as they stand. One name that does
    // not resolve drops the hint of this action only.
    ex::Path resolved;
    bool ok = true;
    for (const auto& step : *path) {
      if (const std::string* n = step.attribute_name()) {
        auto r = ex::resolve_name(*n, &name_map);
        if (!r) {
          ok = false;
          break;
        }
        resolved.push_back(ex::PathElement::attribute(*r));
      } else {
        resolved.push_back(step);
      }
    }
    const AttributeValue* found = ok ? ex::find_path(stored, resolved) : nullptr;
    // A path that reaches nothing in the stored item has no type to pass on.
    if (!found) continue;
    auto [it, added] = hints.emplace(placeholder, *found);
    // Conflicts are erased after the loop. Erasing at once would let a third use of the
    // placeholder add a hint again.
    if (!added && !(it->second == *found)) conflicting.push_back(placeholder);
  }
  for (const auto& p : conflicting) hints.erase(p);
  return hints;
}

// Needs no stored item, so it can run before deciding to read one. Missing values or an expression
// that does not parse give false.
bool update_may_hide_types(const std::string& update_expression, const std::optional<Value>& values) {
  if (!values || !values->is_object()) return false;
  auto parsed = tessaloy::expressions::update::parse(update_expression);
  if (!parsed) return false;
  std::vector<std::pair<const tessaloy::expressions::Path*, std::string>> sets;
  collect_set_values(*parsed, sets);
  for (const auto& [_, placeholder] : sets) {
    auto it = values->find(placeholder);
    if (it != values->end() && ser::may_hide_types(*it)) return true;
  }
  return false;
}

}  // namespace quorvane::dynamo
