// The anonymisation rules file (TOML): rules of a condition, a document path and an action,
// and the attribute names whose replacements stay consistent across an import.
// load_and_validate reads and checks it in file order, stopping at the first fault with one
// message. Hash salts are read from the environment once, here, and live only in memory:
// nothing prints or stores them. Plain functions; safe from any thread (reads the process
// environment).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.h"
#include "engine/expressions/condition.h"
#include "engine/expressions/path_element.h"

namespace tessaloy::import::config {

// The fake-data generators, in the order the error message lists them.
inline constexpr std::array<std::string_view, 9> kGenerators = {
    "safe_email", "name", "phone_number", "address", "company_name", "sentence", "word", "first_name", "last_name"};

struct ConsistencyConfig {
  std::vector<std::string> fields;
};

struct FakeAction {
  std::string generator;
};
struct MaskAction {
  std::string mask_char;  // exactly one character (one to four bytes of UTF-8)
  std::uint64_t keep_last = 4;
};
struct HashAction {
  std::string salt;
};
struct RedactAction {};
struct NullAction {};
using ValidatedAction = std::variant<FakeAction, MaskAction, HashAction, RedactAction, NullAction>;

struct ValidatedRule {
  expressions::condition::ConditionExpr condition;
  expressions::Path path;
  ValidatedAction action;
};

struct LoadedRules {
  std::vector<ValidatedRule> rules;
  std::optional<ConsistencyConfig> consistency;
};

common::Result<LoadedRules> load_and_validate(const std::filesystem::path& path);

// The rules file's own path grammar: names split at ".", list indexes in brackets.
common::Result<expressions::Path> parse_path(std::string_view text);

}  // namespace tessaloy::import::config
