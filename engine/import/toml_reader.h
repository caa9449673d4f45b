// Our layer over toml++ for the rules file: parses the text and maps it onto the file's
// records with the messages of a typed reader ("missing field `x`", "unknown variant `x`,
// expected one of ...", "invalid type: ..., expected ..."), each under
// "TOML parse error at line {}, column {}" with the line shown. Members not named by the
// records are ignored. The TOML library's exceptions stop here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tessaloy::import::toml_reader {

struct ActionConfig {
  enum class Type { Fake, Mask, Hash, Redact, Null };
  Type type = Type::Null;
  std::string generator;                // fake
  std::uint64_t keep_last = 4;          // mask
  std::string mask_char = "*";          // mask
  std::optional<std::string> salt_env;  // hash
};

struct RuleConfig {
  std::string match;
  std::string path;
  ActionConfig action;
};

struct ImportConfig {
  std::vector<RuleConfig> rules;
  // The consistency table's `fields`, when the table is present.
  std::optional<std::vector<std::string>> consistency_fields;
};

// The records of the text, or the reader's description of the first fault.
common::Result<ImportConfig> read_import_config(std::string_view text);

}  // namespace tessaloy::import::toml_reader
