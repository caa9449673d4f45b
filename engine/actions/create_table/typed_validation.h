// The second validation stage of CreateTable, the first step of the operation: checks a
// typed CreateTableRequest however it was produced (read and already checked in its raw
// form, or built by the program) and stops at the first failure, with the service's
// wording. The checks below return the message text of their failure; validate_typed_request
// turns it into a ValidationException. Pure; any thread; reads no storage.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "engine/actions/create_table/request.h"
#include "engine/errors/error.h"

namespace tessaloy::actions::create_table {

using Check = common::Result<void, std::string>;

errors::Status validate_typed_request(const CreateTableRequest& request);

// Key schema structure: not empty, a HASH first, a RANGE of another name second (with more
// than two elements only the first is examined).
Check validate_key_schema_structure(const std::vector<types::KeySchemaElement>& key_schema);
Check validate_proj_structure(const types::Projection& projection);
// Every key attribute of the table's key schema defined.
Check validate_key_attrs_in_defs(const std::vector<types::KeySchemaElement>& key_schema,
                                 const std::vector<types::AttributeDefinition>& definitions);
Check validate_lsi_list(const std::vector<types::LocalSecondaryIndex>& indexes,
                        const std::vector<types::KeySchemaElement>& table_key_schema,
                        const std::vector<types::AttributeDefinition>& definitions);
// `billing` is BillingMode, or "PROVISIONED" when the request has none.
Check validate_gsi_list(const std::vector<types::GlobalSecondaryIndex>& indexes,
                        const std::vector<types::AttributeDefinition>& definitions, std::string_view billing);
Check check_cross_index_duplicates(const std::vector<types::LocalSecondaryIndex>& local_indexes,
                                   const std::vector<types::GlobalSecondaryIndex>& global_indexes);
// The distinct key attributes of the table and of every index number the definitions.
Check validate_attr_def_count(const std::vector<types::KeySchemaElement>& table_key_schema,
                              std::size_t definition_count,
                              const std::optional<std::vector<types::LocalSecondaryIndex>>& local_indexes,
                              const std::optional<std::vector<types::GlobalSecondaryIndex>>& global_indexes);
// The index name rules of the raw stage, applied to every index of a typed request, so that
// a request the program builds meets them too; "{n} validation error{s} detected: ..." with
// at most ten messages.
Check validate_index_names(const std::optional<std::vector<types::LocalSecondaryIndex>>& local_indexes,
                           const std::optional<std::vector<types::GlobalSecondaryIndex>>& global_indexes);

}  // namespace tessaloy::actions::create_table
