/*
 * Turns the JSON that says how a new local database starts into a CreateInit, from either an
 * object with a kind member or an array whose first element is the kind. The kind is resolved
 * first and decides which fields are read; the others keep their defaults. CreateInit::read
 * returns bare error texts, and read_create_init, the entry point for commands, puts them in the
 * invalid-argument frame. The first failure ends the reading, so a half-filled value is not handed
 * out.
 */
#include "src/commands/local_db/create_init.h"

#include <array>
#include <span>

#include "common/json/record.h"
#include "common/json/unexpected.h"
#include "src/lib/json_read.h"

namespace quorvane::commands::local_db {

namespace {

using lib::Json;

// Must stay in the order of CreateInit::Kind, because kind_of casts the index: import is at 2 and
// becomes Kind::Import. The unknown-variant text is given the same list.
constexpr std::array<std::string_view, 3> kKinds = {"empty", "clone", "import"};
constexpr std::string_view kInitArg = "init";
constexpr std::string_view kEnumName = "internally tagged enum CreateInit";
constexpr std::string_view kCloneElements = "struct variant CreateInit::Clone with 3 elements";
constexpr std::string_view kImportElements = "struct variant CreateInit::Import with 2 elements";

common::Result<CreateInit::Kind> kind_of(const Json& v) {
  auto name = lib::json_read::read<std::string>(v);
  if (!name) return common::Err{name.error()};
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    if (kKinds[i] == *name) return static_cast<CreateInit::Kind>(i);
  }
  return common::Err{common::json::unknown_variant_text(*name, std::span<const std::string_view>(kKinds))};
}

// A required member of an object form.
template <class T>
common::Result<T> required(const Json& object, const char* name) {
  auto it = object.find(name);
  // A null counts as absent, so a sourceTable of null gives the missing-field text and not a type
  // error.
  if (it == object.end() || it->is_null()) return common::Err{common::json::missing_field_text(name)};
  return lib::json_read::read<T>(*it);
}

common::Result<std::optional<std::int32_t>> optional_limit(const Json* v) {
  if (v == nullptr) return std::optional<std::int32_t>();
  return lib::json_read::read<std::optional<std::int32_t>>(*v);
}

}  // namespace

common::Result<CreateInit> CreateInit::read(const Json& v) {
  CreateInit init;
  if (v.is_object()) {
    auto kind = v.find("kind");
    if (kind == v.end()) return common::Err{common::json::missing_field_text("kind")};
    init.kind = QV_TRY(kind_of(*kind));
    if (init.kind == Kind::Clone) {
      init.source_profile = QV_TRY(required<std::string>(v, "sourceProfile"));
      init.source_table = QV_TRY(required<std::string>(v, "sourceTable"));
      auto limit = v.find("sampleLimit");
      // An absent limit and a null one both end as no limit.
      init.sample_limit = QV_TRY(optional_limit(limit == v.end() ? nullptr : &*limit));
    } else if (init.kind == Kind::Import) {
      init.source_dir = QV_TRY(required<std::string>(v, "sourceDir"));
      init.schema_path = QV_TRY(required<std::string>(v, "schemaPath"));
    }
    return init;
  }
  if (v.is_array() && !v.empty()) {
    init.kind = QV_TRY(kind_of(v[0]));
    // Counts the elements after the kind. ["clone", p, t] has 2 and is refused: in the array form
    // the limit must be written, if only as null. For the kind empty further elements are ignored.
    const std::size_t further = v.size() - 1;
    if (init.kind == Kind::Clone) {
      if (further != 3) return common::Err{common::json::invalid_length_text(further, kCloneElements)};
      init.source_profile = QV_TRY(lib::json_read::read<std::string>(v[1]));
      init.source_table = QV_TRY(lib::json_read::read<std::string>(v[2]));
      init.sample_limit = QV_TRY(optional_limit(&v[3]));
    } else if (init.kind == Kind::Import) {
      if (further != 2) return common::Err{common::json::invalid_length_text(further, kImportElements)};
      init.source_dir = QV_TRY(lib::json_read::read<std::string>(v[1]));
      init.schema_path = QV_TRY(lib::json_read::read<std::string>(v[2]));
    }
    return init;
  }
  // An empty array also ends here, since it has no element to name the kind.
  return common::Err{lib::json_read::invalid_type(v, kEnumName)};
}

common::Result<CreateInit> read_create_init(const lib::Invocation& inv) {
  auto raw = inv.arg<Json>(kInitArg);
  if (!raw) return common::Err{raw.error()};
  auto init = CreateInit::read(*raw);
  // Only failures of CreateInit::read get the frame here; an error from fetching the argument is
  // passed on as it came.
  if (!init) return common::Err{lib::invalid_args_text(kInitArg, inv.command(), init.error())};
  return init;
}

}  // namespace quorvane::commands::local_db
