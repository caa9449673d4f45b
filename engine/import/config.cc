/*
 * Turns the rules file into rules the importer can run, refusing anything it cannot use before an
 * item is touched. load_and_validate reads the whole file, has the TOML reader split it up, and
 * takes each rule through three checks: condition, path, action. parse_path and validate_action do
 * the last two and return either a finished value or an error text. The first error ends the load,
 * so a caller gets a complete rule set or a single message.
 */
#include "engine/import/config.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "engine/import/toml_reader.h"
#include "engine/import/text.h"

namespace tessaloy::import::config {
using text::fill;
using text::valid_utf8;
using common::Err;

namespace {


// Numbers count from 1 in file order, so the first rule is reported as "Rule 1: ".
std::string rule_prefix(std::size_t number) { return "Rule " + std::to_string(number) + ": "; }

std::string generator_list() {
  std::string out;
  for (auto g : kGenerators) {
    if (!out.empty()) out += ", ";
    out += g;
  }
  return out;
}

// Turns the loosely typed action into one variant alternative that carries just the settings its
// kind needs. Each error text already holds the rule prefix, so the caller passes it on unchanged.
common::Result<ValidatedAction> validate_action(const toml_reader::ActionConfig& action, std::size_t number) {
  using toml_reader::ActionConfig;
  switch (action.type) {
    case ActionConfig::Type::Fake: {
      // The match is exact, case included. FakeAction keeps the name itself, and the text is made
      // from it later, for each value.
      for (auto g : kGenerators)
        if (g == action.generator) return ValidatedAction{FakeAction{action.generator}};
      return Err{rule_prefix(number) + "unknown generator '" + action.generator +
                 "'. Valid generators: " + generator_list()};
    }
    case ActionConfig::Type::Mask: {
      if (action.mask_char.empty()) return Err{rule_prefix(number) + "mask_char must not be empty"};
      // Comparing optionals also refuses a count that came back empty, not just a count other than
      // 1.
      if (text::char_count(action.mask_char) != std::optional<std::size_t>{1})
        return Err{rule_prefix(number) + "mask_char must be a single character"};
      return ValidatedAction{MaskAction{action.mask_char, action.keep_last}};
    }
    case ActionConfig::Type::Hash: {
      if (!action.salt_env)
        return Err{rule_prefix(number) +
                   "salt_env is required for hash actions. SHA-256 without a salt is trivially reversible via "
                   "rainbow tables. Set salt_env to an environment variable containing a secret salt value."};
      // The rules file names a variable and never holds the salt. The value is copied into
      // HashAction, so later changes to the environment do not affect this run.
      const char* value = std::getenv(action.salt_env->c_str());
      if (!value || !valid_utf8(value))
        return Err{rule_prefix(number) + "environment variable '" + *action.salt_env +
                   "' not set (required for hash salt)"};
      return ValidatedAction{HashAction{value}};
    }
    case ActionConfig::Type::Redact: return ValidatedAction{RedactAction{}};
    case ActionConfig::Type::Null: return ValidatedAction{NullAction{}};
  }
  // Reached only by a type value that the switch does not list, since each case above returns.
  return ValidatedAction{NullAction{}};
}

}  // namespace

// "a.b[0][+1]" gives attribute a, attribute b, index 0, index 1. Each pass of the outer loop
// handles one segment between dots, and the inner loop its bracket groups.
common::Result<expressions::Path> parse_path(std::string_view text) {
  if (text.empty()) return Err{std::string("empty path")};
  const std::string whole(text);
  expressions::Path path;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = text.find('.', start);
    std::string_view segment = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Catches a leading, doubled or trailing dot: "a." leaves an empty segment after its last dot.
    if (segment.empty()) return Err{std::string("empty path segment")};
    std::size_t bracket = segment.find('[');
    // Without a bracket the whole segment is the name. A segment that starts with one, such as
    // "[3]", adds no attribute, only its index.
    if (bracket != 0) path.push_back(expressions::PathElement::attribute(std::string(segment.substr(0, bracket))));
    while (bracket != std::string_view::npos && bracket < segment.size() && segment[bracket] == '[') {
      std::size_t close = segment.find(']', bracket);
      if (close == std::string_view::npos) return Err{"unclosed bracket in path: " + whole};
      std::string_view digits = segment.substr(bracket + 1, close - bracket - 1);
      // from_chars takes no plus sign, so one is dropped here; "++1" still fails below.
      if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
      std::uint64_t index = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
      // Refuses "[]" and "[+]" as empty, "[1x]" because parsing stops before the end, and a number
      // too large for 64 bits through ec.
      if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size())
        return Err{"invalid array index in path: " + whole};
      path.push_back(expressions::PathElement::index(index));
      // Another group may follow at once; any other text after "]" is ignored.
      bracket = close + 1;
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return path;
}

common::Result<LoadedRules> load_and_validate(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return Err{"Failed to read config file " + path.string() + ": " +
               std::error_code(errno, std::generic_category()).message()};
  std::ostringstream text;
  text << in.rdbuf();

  auto read = toml_reader::read_import_config(text.str());
  if (!read) return Err{"Failed to parse TOML config: " + read.error()};

  LoadedRules loaded;
  if (read->consistency_fields) loaded.consistency = ConsistencyConfig{std::move(*read->consistency_fields)};
  std::size_t number = 0;
  for (const auto& rule : read->rules) {
    ++number;
    // The order of the checks decides which message a rule with several faults gives: condition
    // first, then path, then action.
    auto condition = expressions::condition::parse(rule.match);
    if (!condition)
      return Err{rule_prefix(number) + "invalid match expression '" + rule.match + "': " + condition.error()};
    auto steps = parse_path(rule.path);
    if (!steps) return Err{rule_prefix(number) + "invalid path '" + rule.path + "': " + steps.error()};
    auto action = validate_action(rule.action, number);
    if (!action) return Err{std::move(action).error()};
    loaded.rules.push_back(
        ValidatedRule{std::move(condition).value(), std::move(steps).value(), std::move(action).value()});
  }
  return loaded;
}

}  // namespace tessaloy::import::config
