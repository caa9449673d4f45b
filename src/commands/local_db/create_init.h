// The "init" argument of create_local_db: how a new local database starts.
//
//   {"kind":"empty"}
//   {"kind":"clone","sourceProfile":"...","sourceTable":"...","sampleLimit":5}   (limit optional)
//   {"kind":"import","sourceDir":"...","schemaPath":"..."}
//   ["clone", profile, table, limit]   ["import", dir, schema]   ["empty"]
//
// Members by exact name; unknown members are ignored; failures carry the reader's texts
// ("missing field `sourceTable`", "unknown variant `Empty`, expected one of `empty`,
// `clone`, `import`") inside the dispatcher's invalid-argument frame.
//
// Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"
#include "src/lib/dispatcher.h"

namespace quorvane::commands::local_db {

struct CreateInit {
  enum class Kind { Empty, Clone, Import };
  Kind kind = Kind::Empty;
  std::string source_profile;
  std::string source_table;
  std::optional<std::int32_t> sample_limit;
  std::string source_dir;
  std::string schema_path;

  // The reader's text on failure (no frame).
  static common::Result<CreateInit> read(const lib::Json& v);
};

// The argument "init" of the invocation, failures in the invalid-argument frame.
common::Result<CreateInit> read_create_init(const lib::Invocation& inv);

}  // namespace quorvane::commands::local_db
