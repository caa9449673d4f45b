/*
 * Checks a typed request in a fixed order and returns the text of the first failure, which
 * validate_typed_request wraps as a validation error. The order runs from the table name through
 * index names, capacity and the table's keys to the index lists, and it decides which message a
 * request with several faults receives. Later checks lean on earlier ones: the closing count of
 * attribute definitions is meaningful only once every key attribute is known to be defined. Index
 * names are the exception to stopping early, since their messages are gathered and reported
 * together.
 */
#include "engine/actions/create_table/typed_validation.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "engine/actions/create_table/shared_rules.h"
#include "engine/actions/create_table/texts.h"
#include "engine/validation/validation.h"

namespace tessaloy::actions::create_table {

namespace {

using types::AttributeDefinition;
using types::GlobalSecondaryIndex;
using types::KeySchemaElement;
using types::KeyType;
using types::LocalSecondaryIndex;

constexpr std::size_t kMaxGlobalIndexes = 20;
constexpr std::size_t kMaxLocalIndexes = 5;

common::Err<std::string> failure(std::string_view text) { return common::Err{std::string(text)}; }

// Keeps only the message of a shared validator's error, so that it fits the text-only Check;
// validate_typed_request gives it an error type again.
Check from_status(const errors::Status& s) {
  if (s) return {};
  return common::Err{s.error().message()};
}

bool is_defined(const std::string& name, const std::vector<AttributeDefinition>& definitions) {
  return std::any_of(definitions.begin(), definitions.end(),
                     [&](const AttributeDefinition& d) { return d.attribute_name == name; });
}

std::vector<std::string> definition_names(const std::vector<AttributeDefinition>& definitions) {
  std::vector<std::string> names;
  names.reserve(definitions.size());
  for (const auto& d : definitions) names.push_back(d.attribute_name);
  return names;
}

bool has_range(const std::vector<KeySchemaElement>& ks) {
  return std::any_of(ks.begin(), ks.end(), [](const KeySchemaElement& e) { return e.key_type == KeyType::RANGE; });
}

// The result points into `ks` and is valid only while that vector is unchanged; null means it has
// no HASH element.
const std::string* first_hash(const std::vector<KeySchemaElement>& ks) {
  for (const auto& e : ks)
    if (e.key_type == KeyType::HASH) return &e.attribute_name;
  return nullptr;
}

// The index key attribute rule of both lists: any undefined key attribute of any index
// lists every distinct key attribute of the list, in order of first appearance.
template <class Index>
Check check_index_key_attributes(const std::vector<Index>& indexes, const std::vector<AttributeDefinition>& definitions) {
  // The vector keeps the order and the set removes repeats. The loops go on after an undefined
  // attribute because the message needs the full list: with only "a" defined and indexes keyed (a,
  // b) and (a, c), it names a, b and c.
  std::vector<std::string> keys;
  std::unordered_set<std::string> seen;
  bool undefined = false;
  for (const auto& index : indexes) {
    for (const auto& e : index.key_schema) {
      if (seen.insert(e.attribute_name).second) keys.push_back(e.attribute_name);
      if (!is_defined(e.attribute_name, definitions)) undefined = true;
    }
  }
  if (undefined) return common::Err{validation::keys_not_defined_message(keys, definition_names(definitions))};
  return {};
}

// The first index name met a second time.
template <class Index>
Check check_duplicate_names(const std::vector<Index>& indexes) {
  // The views point at names held by `indexes`, which outlives the set.
  std::unordered_set<std::string_view> seen;
  for (const auto& index : indexes)
    if (!seen.insert(index.index_name).second) return common::Err{std::string(kDuplicateIndexName) + index.index_name};
  return {};
}

Check check_table_name(const std::string& name) {
  // Tested before the length, which would otherwise report an empty name with the wrong text.
  if (name.empty()) return failure(kTableNameRequired);
  if (name.size() < 3 || name.size() > 255) return failure(kTableNameLength);
  // With the length in range, only the pattern message can be listed.
  if (auto text = validation::format_validation_errors(validation::table_name_constraint_errors(name, false)))
    return common::Err{std::move(*text)};
  return {};
}

// `billing` already has the default filled in, while the last test reads the request's own member.
// A request with neither a billing mode nor throughput therefore passes, but an explicit
// "PROVISIONED" without throughput fails.
Check check_capacity(const CreateTableRequest& req, std::string_view billing) {
  const auto& pt = req.provisioned_throughput;
  if (billing == kPayPerRequest && pt) return failure(kNeitherCapacityOnDemand);
  if (pt) {
    // An absent unit counts as 0 and so passes the upper bound. 1000000000000 is still accepted
    // and 1000000000001 is not; when both units are too large, the read figure is the one
    // reported.
    const std::int64_t read = pt->read_capacity_units.value_or(0);
    const std::int64_t write = pt->write_capacity_units.value_or(0);
    if (read > kMaxTableCapacityUnits) return common::Err{read_capacity_out_of_bounds(read)};
    if (write > kMaxTableCapacityUnits) return common::Err{write_capacity_out_of_bounds(write)};
  }
  if (req.billing_mode && *req.billing_mode == kProvisioned && !pt) return failure(kBothCapacitiesProvisioned);
  return {};
}

Check run(const CreateTableRequest& req) {
  QV_TRY(check_table_name(req.table_name));
  QV_TRY(validate_index_names(req.local_secondary_indexes, req.global_secondary_indexes));
  const std::string_view billing = req.billing_mode ? std::string_view(*req.billing_mode) : kProvisioned;
  QV_TRY(check_capacity(req, billing));
  // Runs before the structure check, so a key schema that is both malformed and lacking a
  // definition gets the definition message.
  QV_TRY(validate_key_attrs_in_defs(req.key_schema, req.attribute_definitions));
  QV_TRY(validate_key_schema_structure(req.key_schema));
  // Both lists are tested for emptiness before the contents of either, so an empty global list is
  // reported ahead of a faulty local index.
  if (req.local_secondary_indexes && req.local_secondary_indexes->empty()) return failure(kLocalIndexesEmpty);
  if (req.global_secondary_indexes && req.global_secondary_indexes->empty()) return failure(kGlobalIndexesEmpty);
  if (req.local_secondary_indexes)
    QV_TRY(validate_lsi_list(*req.local_secondary_indexes, req.key_schema, req.attribute_definitions));
  if (req.global_secondary_indexes)
    QV_TRY(validate_gsi_list(*req.global_secondary_indexes, req.attribute_definitions, billing));
  if (req.local_secondary_indexes && req.global_secondary_indexes)
    QV_TRY(check_cross_index_duplicates(*req.local_secondary_indexes, *req.global_secondary_indexes));
  return validate_attr_def_count(req.key_schema, req.attribute_definitions.size(), req.local_secondary_indexes,
                                 req.global_secondary_indexes);
}

}  // namespace

errors::Status validate_typed_request(const CreateTableRequest& request) {
  if (auto c = run(request); !c) return common::Err{TessaloyError::validation(std::move(c).error())};
  return {};
}

// front() needs an element, which a size above 2 guarantees; an empty schema goes to the validator
// as it is.
Check validate_key_schema_structure(const std::vector<KeySchemaElement>& key_schema) {
  if (key_schema.size() > 2) return from_status(validation::validate_key_schema({key_schema.front()}));
  return from_status(validation::validate_key_schema(key_schema));
}

Check validate_proj_structure(const types::Projection& projection) {
  return from_status(validation::validate_projection(projection));
}

// An empty key schema passes here and is left to the structure check that follows. The detailed
// message, naming the missing key and the definitions, is given only for a single-key schema with
// at least one definition; other missing keys get the fixed text.
Check validate_key_attrs_in_defs(const std::vector<KeySchemaElement>& key_schema,
                                 const std::vector<AttributeDefinition>& definitions) {
  std::vector<std::string> missing;
  for (const auto& e : key_schema)
    if (!is_defined(e.attribute_name, definitions)) missing.push_back(e.attribute_name);
  if (missing.empty()) {
    // Two elements with the same name get the fixed text even though that name is defined: keys
    // (a, a) with "a" defined fail here, before the structure check can see them.
    if (key_schema.size() == 2 && key_schema[0].attribute_name == key_schema[1].attribute_name)
      return failure(kKeyAttributeNoDefinition);
    return {};
  }
  if (key_schema.size() == 1 && !definitions.empty())
    return common::Err{validation::keys_not_defined_message(missing, definition_names(definitions))};
  return failure(kKeyAttributeNoDefinition);
}

// Key attributes are checked across the whole list before any single index is examined, so an
// undefined attribute in the second index is reported ahead of a malformed schema in the first.
Check validate_lsi_list(const std::vector<LocalSecondaryIndex>& indexes,
                        const std::vector<KeySchemaElement>& table_key_schema,
                        const std::vector<AttributeDefinition>& definitions) {
  if (!has_range(table_key_schema)) return failure(kTableWithoutRangeKey);
  QV_TRY(check_index_key_attributes(indexes, definitions));
  const std::string* table_hash = first_hash(table_key_schema);
  for (const auto& index : indexes) {
    QV_TRY(validate_key_schema_structure(index.key_schema));
    if (!has_range(index.key_schema)) return common::Err{std::string(kIndexWithoutRangeKey) + index.index_name};
    const std::string* index_hash = first_hash(index.key_schema);
    // Two absent hash keys count as equal. If just one is absent the index fails, and the message
    // prints "null" in its place; the null tests also guard both dereferences.
    const bool same = (!index_hash && !table_hash) || (index_hash && table_hash && *index_hash == *table_hash);
    if (!same) {
      std::string out(kLeadingHashKeyPrefix);
      out += index.index_name;
      out += ". index hash key: ";
      out += index_hash ? *index_hash : "null";
      out += ", table hash key: ";
      out += table_hash ? *table_hash : "null";
      return common::Err{std::move(out)};
    }
    QV_TRY(validate_proj_structure(index.projection));
  }
  // Names come before the count, so six indexes with a repeated name report the duplicate; five
  // distinct names pass the limit and six do not.
  QV_TRY(check_duplicate_names(indexes));
  if (indexes.size() > kMaxLocalIndexes) return failure(kTooManyLocalIndexes);
  return {};
}

// Unlike the local list, this one does not require a range key or the table's hash key, which is
// why the table's key schema is not a parameter.
Check validate_gsi_list(const std::vector<GlobalSecondaryIndex>& indexes,
                        const std::vector<AttributeDefinition>& definitions, std::string_view billing) {
  QV_TRY(check_index_key_attributes(indexes, definitions));
  for (const auto& index : indexes) {
    QV_TRY(validate_key_schema_structure(index.key_schema));
    QV_TRY(validate_proj_structure(index.projection));
  }
  QV_TRY(check_duplicate_names(indexes));
  if (indexes.size() > kMaxGlobalIndexes) return failure(kTooManyGlobalIndexes);
  // Comes last, so it is reached only when the list is otherwise valid; the first index in list
  // order that carries throughput is the one named.
  if (billing == kPayPerRequest) {
    for (const auto& index : indexes)
      if (index.provisioned_throughput)
        return common::Err{std::string(kIndexCapacityOnDemandPrefix) + index.index_name +
                           std::string(kIndexCapacityOnDemandSuffix)};
  }
  return {};
}

// Repeats within one list are left to that list's own check. The name reported is the first global
// one that a local index also has.
Check check_cross_index_duplicates(const std::vector<LocalSecondaryIndex>& local_indexes,
                                   const std::vector<GlobalSecondaryIndex>& global_indexes) {
  std::unordered_set<std::string_view> local_names;
  for (const auto& l : local_indexes) local_names.insert(l.index_name);
  for (const auto& g : global_indexes)
    if (local_names.count(g.index_name)) return common::Err{std::string(kDuplicateIndexName) + g.index_name};
  return {};
}

// Comparing sizes is enough because the earlier checks have shown that each key attribute is
// defined, so a mismatch means surplus or repeated definitions. Definitions a, b and c with keys a
// and b give 2 against 3 and fail. A name shared by the table and its indexes counts once.
Check validate_attr_def_count(const std::vector<KeySchemaElement>& table_key_schema, std::size_t definition_count,
                              const std::optional<std::vector<LocalSecondaryIndex>>& local_indexes,
                              const std::optional<std::vector<GlobalSecondaryIndex>>& global_indexes) {
  std::unordered_set<std::string_view> names;
  for (const auto& e : table_key_schema) names.insert(e.attribute_name);
  if (local_indexes)
    for (const auto& index : *local_indexes)
      for (const auto& e : index.key_schema) names.insert(e.attribute_name);
  if (global_indexes)
    for (const auto& index : *global_indexes)
      for (const auto& e : index.key_schema) names.insert(e.attribute_name);
  if (names.size() != definition_count) return failure(kAttributeCountMismatch);
  return {};
}

// Runs before the list limits, so the lists can be of any length here. Local names are collected
// first, and ten messages from them leave no room for those about global names.
Check validate_index_names(const std::optional<std::vector<LocalSecondaryIndex>>& local_indexes,
                           const std::optional<std::vector<GlobalSecondaryIndex>>& global_indexes) {
  std::vector<std::string> errors;
  if (local_indexes)
    for (std::size_t i = 0; i < local_indexes->size(); ++i)
      collect_idx_name_errors((*local_indexes)[i].index_name, "localSecondaryIndexes", i + 1, errors);
  if (global_indexes)
    for (std::size_t i = 0; i < global_indexes->size(); ++i)
      collect_idx_name_errors((*global_indexes)[i].index_name, "globalSecondaryIndexes", i + 1, errors);
  if (!errors.empty()) return common::Err{format_first_ten(std::move(errors))};
  return {};
}

}  // namespace tessaloy::actions::create_table
