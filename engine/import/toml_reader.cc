/*
 * Turns the text of a TOML rules file into an ImportConfig, or into one error text that shows the
 * place of the fault. read_import_config lets toml++ parse the text, then read_config walks the
 * tree through read_rule, read_action and the scalar readers, each of which fills an out
 * parameter. The first Fault ends the walk and travels up unchanged through the Step results. Only
 * at the top does located join it with the source text, so the readers need nothing but the node
 * at hand.
 */
#include "engine/import/toml_reader.h"

#include <toml++/toml.h>

#include <sstream>
#include "engine/import/text.h"

namespace tessaloy::import::toml_reader {
using text::fill;
using text::valid_utf8;
using common::Err;

namespace {

constexpr const char* kParseErrorAt = "TOML parse error at line {}, column {}";
// The tags are spelled out here and compared one by one in read_action, so a new action type has
// to be added in both places.
constexpr const char* kUnknownVariant = "unknown variant `{}`, expected one of `fake`, `mask`, `hash`, `redact`, `null`";

// A mapping fault, carried to the top where the position is written around it.
struct Fault {
  std::string message;
  toml::source_position at;
};


// The message with its position and the offending line, as the reader reports it.
std::string located(std::string_view text, toml::source_position at, const std::string& message) {
  std::string out = fill(kParseErrorAt, {std::to_string(at.line), std::to_string(at.column)});
  std::string_view rest = text;
  for (std::uint32_t line = 1; line < at.line && !rest.empty(); ++line) {
    auto nl = rest.find('\n');
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
  }
  std::string_view shown = rest.substr(0, rest.find('\n'));
  // With CRLF line ends the cut at the newline leaves a carriage return, which would otherwise end
  // up inside the message.
  if (!shown.empty() && shown.back() == '\r') shown.remove_suffix(1);
  const std::string number = std::to_string(at.line);
  const std::string gutter(number.size(), ' ');
  out += "\n" + gutter + " |\n" + number + " | " + std::string(shown) + "\n" + gutter + " | " +
         std::string(at.column > 0 ? at.column - 1 : 0, ' ') + "^\n" + message + "\n";
  return out;
}

// Tries the kinds one after another. What remains after strings, numbers, booleans, tables and
// arrays is a date, a time or both, and all three are reported as date-time.
std::string unexpected(const toml::node& node) {
  if (auto s = node.as_string()) return "string \"" + s->get() + "\"";
  if (auto i = node.as_integer()) return "integer `" + std::to_string(i->get()) + "`";
  if (auto f = node.as_floating_point()) {
    std::ostringstream o;
    o << f->get();
    return "floating point `" + o.str() + "`";
  }
  if (auto b = node.as_boolean()) return std::string("boolean `") + (b->get() ? "true" : "false") + "`";
  if (node.is_table()) return "map";
  if (node.is_array()) return "sequence";
  return "date-time";
}

Fault invalid_type(const toml::node& node, std::string_view expected) {
  return Fault{"invalid type: " + unexpected(node) + ", expected " + std::string(expected), node.source().begin};
}

// An absent field has no position of its own, so the fault points at the table that lacks it.
Fault missing(const toml::node& where, std::string_view name) {
  return Fault{"missing field `" + std::string(name) + "`", where.source().begin};
}

using Step = common::Result<void, Fault>;

// Writes out only on success, so a default already in it survives a failed read.
Step read_string(const toml::node& node, std::string& out) {
  auto s = node.as_string();
  if (!s) return Err{invalid_type(node, "a string")};
  out = s->get();
  return {};
}

Step read_u64(const toml::node& node, std::uint64_t& out) {
  auto i = node.as_integer();
  if (!i) return Err{invalid_type(node, "u64")};
  // toml++ holds integers as signed 64-bit values, so refusing negatives is the whole range check.
  // Without it the cast would turn -1 into 18446744073709551615.
  if (i->get() < 0)
    return Err{Fault{"invalid value: integer `" + std::to_string(i->get()) + "`, expected u64", node.source().begin}};
  out = static_cast<std::uint64_t>(i->get());
  return {};
}

// The type tag is settled first because it decides which other keys are read. Keys of another type
// are not looked at: generator = 5 beside type = "mask" raises no fault.
Step read_action(const toml::node& node, ActionConfig& out) {
  auto table = node.as_table();
  if (!table) return Err{invalid_type(node, "internally tagged enum ActionConfig")};
  const toml::node* type = table->get("type");
  if (!type) return Err{missing(node, "type")};
  std::string tag;
  if (auto r = read_string(*type, tag); !r) return r;
  // The comparison is case-sensitive, so "Mask" is an unknown variant. That fault points at the
  // tag's value, not at the whole table.
  if (tag == "fake") out.type = ActionConfig::Type::Fake;
  else if (tag == "mask") out.type = ActionConfig::Type::Mask;
  else if (tag == "hash") out.type = ActionConfig::Type::Hash;
  else if (tag == "redact") out.type = ActionConfig::Type::Redact;
  else if (tag == "null") out.type = ActionConfig::Type::Null;
  else return Err{Fault{fill(kUnknownVariant, {tag}), type->source().begin}};

  switch (out.type) {
    case ActionConfig::Type::Fake: {
      const toml::node* g = table->get("generator");
      if (!g) return Err{missing(node, "generator")};
      return read_string(*g, out.generator);
    }
    // Both keys are optional; an absent one leaves the default from ActionConfig in place.
    case ActionConfig::Type::Mask:
      if (const toml::node* k = table->get("keep_last"))
        if (auto r = read_u64(*k, out.keep_last); !r) return r;
      if (const toml::node* c = table->get("mask_char"))
        if (auto r = read_string(*c, out.mask_char); !r) return r;
      return {};
    case ActionConfig::Type::Hash:
      if (const toml::node* s = table->get("salt_env")) {
        // Read into a local first, so that salt_env becomes engaged only once the value is known
        // to be a string.
        std::string name;
        if (auto r = read_string(*s, name); !r) return r;
        out.salt_env = std::move(name);
      }
      return {};
    // Redact and Null take no settings.
    default: return {};
  }
}

Step read_rule(const toml::node& node, RuleConfig& out) {
  auto table = node.as_table();
  if (!table) return Err{invalid_type(node, "struct RuleConfig")};
  const toml::node* match = table->get("match");
  const toml::node* path = table->get("path");
  const toml::node* action = table->get("action");
  // Keys that are present are read before absent ones are reported. A rule with path = 3 and no
  // match therefore fails on the type of path, not on the missing match.
  if (match)
    if (auto r = read_string(*match, out.match); !r) return r;
  if (path)
    if (auto r = read_string(*path, out.path); !r) return r;
  if (action)
    if (auto r = read_action(*action, out.action); !r) return r;
  if (!match) return Err{missing(node, "match")};
  if (!path) return Err{missing(node, "path")};
  if (!action) return Err{missing(node, "action")};
  return {};
}

Step read_config(const toml::table& root, ImportConfig& out) {
  // A file without rules is accepted and gives an empty list.
  if (const toml::node* rules = root.get("rules")) {
    auto array = rules->as_array();
    if (!array) return Err{invalid_type(*rules, "a sequence")};
    for (const auto& element : *array) {
      RuleConfig rule;
      if (auto r = read_rule(element, rule); !r) return r;
      out.rules.push_back(std::move(rule));
    }
  }
  // The table may be absent, but once present it must hold fields. An empty fields array gives an
  // engaged, empty list, which callers can tell from an absent table.
  if (const toml::node* consistency = root.get("consistency")) {
    auto table = consistency->as_table();
    if (!table) return Err{invalid_type(*consistency, "struct ConsistencyConfig")};
    const toml::node* fields = table->get("fields");
    if (!fields) return Err{missing(*consistency, "fields")};
    auto array = fields->as_array();
    if (!array) return Err{invalid_type(*fields, "a sequence")};
    std::vector<std::string> names;
    for (const auto& element : *array) {
      std::string name;
      if (auto r = read_string(element, name); !r) return r;
      names.push_back(std::move(name));
    }
    out.consistency_fields = std::move(names);
  }
  return {};
}

}  // namespace

common::Result<ImportConfig> read_import_config(std::string_view text) {
  toml::table root;
  // Only the parse is guarded: the mapping below reports its faults through Step values instead of
  // exceptions.
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return Err{located(text, e.source().begin, std::string(e.description()))};
  }
  ImportConfig config;
  if (auto r = read_config(root, config); !r) {
    // A fault on the document itself has no position of its own: point at its start.
    toml::source_position at = r.error().at;
    if (at.line == 0) at = toml::source_position{1, 1};
    return Err{located(text, at, r.error().message)};
  }
  return config;
}

}  // namespace tessaloy::import::toml_reader
