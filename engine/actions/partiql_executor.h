// The PartiQL executor: runs one parsed statement (SELECT, INSERT, UPDATE or DELETE)
// against one table of an open store.
//
// It works through the store (storage::Storage), the shared item checks, the secondary-index
// upkeep and change-stream capture, and never begins or ends a transaction: callers run
// every write statement inside their own write transaction, so that the row, its index
// rows and its change record are stored together or not at all. SELECT reads rows lazily
// and stops as soon as the limit is reached. There is no paging, ordering or index target:
// items come in storage order (a partition in descending sort-key order).
//
// Runs on the caller's thread, under the caller's hold of the database lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/errors/error.h"
#include "engine/partiql/parser.h"
#include "engine/partiql/predicates.h"
#include "engine/storage/storage.h"
#include "engine/types/attribute_value.h"
#include "engine/validation/texts.h"

namespace tessaloy::actions::partiql_executor {

using partiql::evaluation::Parameters;
using partiql::evaluation::WhereClause;
using partiql::parser::Statement;
using Items = std::vector<Item>;

// What one statement gives: items for a SELECT (absent for writes) and the byte figure
// capacity is computed from (returned items after projection, or the item written or
// removed; 0 when nothing was).
struct Measured {
  std::optional<Items> items;
  std::uint64_t bytes = 0;
};

errors::Result<Measured> execute_measured(storage::Storage& store, const Statement& statement,
                                          const Parameters& params, std::optional<std::uint64_t> limit);
// execute_measured without the byte figure.
errors::Result<std::optional<Items>> execute(storage::Storage& store, const Statement& statement,
                                             const Parameters& params, std::optional<std::uint64_t> limit);

// The read path of SELECT: the one partition named by a partition-key equality of a
// single-group clause (descending sort-key order), else the whole table; rows whose JSON
// does not read are skipped; collection stops after `limit` matching items.
errors::Result<Items> collect_matching_items(storage::Storage& store, std::string_view table,
                                             std::string_view pk_name, const std::optional<WhereClause>& where,
                                             const Parameters& params, std::optional<std::uint64_t> limit);

errors::Result<Measured> execute_select(storage::Storage& store, const Statement::Select& select,
                                        const Parameters& params, std::optional<std::uint64_t> limit);
errors::Result<Measured> execute_insert(storage::Storage& store, const Statement::Insert& insert,
                                        const Parameters& params);
// UPDATE changes a stored item only: a key with no stored item fails as a failed condition,
// and SET or REMOVE of a key attribute is refused.
errors::Result<Measured> execute_update(storage::Storage& store, const Statement::Update& update,
                                        const Parameters& params);
errors::Result<Measured> execute_delete(storage::Storage& store, const Statement::Delete& del,
                                        const Parameters& params);

// The table the statement names.
std::string_view statement_table_name(const Statement& statement);
// True for INSERT, UPDATE and DELETE.
bool is_write(const Statement& statement);
// True for an UPDATE or DELETE with a RETURNING clause, which only ExecuteStatement answers.
bool has_returning(const Statement& statement);
// The refusal of such a statement inside ExecuteTransaction or BatchExecuteStatement.
using validation::texts::kReturningOnlyAlone;

}  // namespace tessaloy::actions::partiql_executor
