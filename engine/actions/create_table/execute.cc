#include "engine/actions/create_table/execute.h"

#include <functional>
#include <string>
#include <utility>

#include "common/ids/uuid.h"
#include "common/text/ascii.h"
#include "engine/actions/create_table/shared_rules.h"
#include "engine/actions/create_table/texts.h"
#include "engine/actions/create_table/typed_validation.h"
#include "engine/actions/describe/table_description.h"
#include "engine/actions/helpers.h"
#include "engine/actions/streams/stream_common.h"
#include "engine/clock.h"
#include "engine/streams/streams.h"

namespace tessaloy::actions::create_table {

namespace {

using common::Err;
using errors::TessaloyError;
using storage::TableMetadata;
using common::text::fill;

// The SSE record as stored: an enabled SSESpecification gets the default type and a fresh
// key of its own when it names none; any other is kept as given.
errors::Result<std::string> stored_sse(types::SseSpecification sse) {
  if (sse.enabled.value_or(false)) {
    if (!sse.sse_type) sse.sse_type = std::string(kDefaultSseType);
    if (!sse.kms_master_key_id) {
      auto id = common::ids::new_v4();
      if (!id) return Err{TessaloyError::internal_server_error(std::string(kNoKeyId) + id.error())};
      sse.kms_master_key_id = streams::kms_key_arn(id->to_string());
    }
  }
  return sse.to_json();
}

// The catalogue row of the request; table_id is made by the store's insert.
errors::Result<TableMetadata> catalogue_row(const CreateTableRequest& req) {
  TableMetadata m;
  m.table_name = req.table_name;
  m.created_at = static_cast<std::int64_t>(SystemClock{}.now_unix_secs());
  m.key_schema = types::key_schema_to_json(req.key_schema);
  m.attribute_definitions = types::attribute_definitions_to_json(req.attribute_definitions);
  if (req.global_secondary_indexes)
    m.gsi_definitions = types::global_secondary_indexes_to_json(*req.global_secondary_indexes);
  if (req.local_secondary_indexes)
    m.lsi_definitions = types::local_secondary_indexes_to_json(*req.local_secondary_indexes);
  if (req.provisioned_throughput) m.provisioned_throughput = req.provisioned_throughput->to_json();
  if (req.sse_specification) m.sse_specification = QV_TRY(stored_sse(*req.sse_specification));
  if (req.on_demand_throughput) m.on_demand_throughput = req.on_demand_throughput->to_json();
  m.table_class = req.table_class;
  m.deletion_protection_enabled = req.deletion_protection_enabled.value_or(false);
  m.billing_mode = req.billing_mode.value_or(std::string(kProvisioned));
  return m;
}

errors::Status check(errors::Status&& s) {
  if (!s) return Err{storage::operation_error(s.error())};
  return {};
}

// Every storage step of the creation; the caller runs them inside one write transaction.
errors::Status create_everything(storage::Storage& store, const CreateTableRequest& req) {
  const std::string& name = req.table_name;
  auto exists = store.table_exists(name);
  if (!exists) return Err{storage::operation_error(exists.error())};
  if (*exists) return Err{TessaloyError::resource_in_use(fill(kTableExists, name))};
  // A name that SQLite would fold onto another table's gets a data table of its own name
  // from the store (recorded in the catalogue row), so "Orders" and "orders" are two tables.

  TableMetadata row = QV_TRY(catalogue_row(req));
  QV_TRY(check(store.insert_table_metadata(row)));
  QV_TRY(check(store.create_data_table(name)));
  if (req.global_secondary_indexes) {
    for (const auto& g : *req.global_secondary_indexes)
      QV_TRY(check(store.create_index_table(name, storage::IndexKind::Gsi, g.index_name)));
  }
  if (req.local_secondary_indexes) {
    for (const auto& l : *req.local_secondary_indexes)
      QV_TRY(check(store.create_index_table(name, storage::IndexKind::Lsi, l.index_name)));
  }
  if (req.stream_specification && req.stream_specification->stream_enabled) {
    const std::string view_type =
        req.stream_specification->stream_view_type.value_or(std::string(stream_common::kDefaultViewType));
    const std::string label = streams::stream_label(store.clock().now_unix_secs_f64());
    QV_TRY(check(store.enable_stream(name, view_type, label)));
  }
  if (req.tags && !req.tags->empty()) QV_TRY(check(store.set_tags(name, *req.tags)));
  return {};
}

// The stored table's description as the service shows it while the table is created.
TableDescription creating_description(const TableMetadata& meta, const CreateTableRequest& req) {
  TableDescription d = build_table_description(meta, 0, 0);
  d.table_status = kCreating;
  const std::string billing = req.billing_mode.value_or(std::string(kProvisioned));
  if (billing == kPayPerRequest) {
    d.provisioned_throughput = TableProvisionedThroughputDescription{};
    d.billing_mode_summary = BillingModeSummary{std::string(kPayPerRequest), std::nullopt};
    d.table_throughput_mode_summary = TableThroughputModeSummary{std::string(kPayPerRequest), std::nullopt};
  } else if (billing == kProvisioned) {
    d.billing_mode_summary.reset();
    d.table_throughput_mode_summary.reset();
  }
  if (d.global_secondary_indexes) {
    for (auto& g : *d.global_secondary_indexes) g.index_status = kCreating;
  }
  if (!req.deletion_protection_enabled) d.deletion_protection_enabled.reset();
  return d;
}

}  // namespace

errors::Result<CreateTableResponse> execute(storage::Storage& store, const CreateTableRequest& request) {
  QV_TRY(validate_typed_request(request));
  if (request.table_class && !is_table_class(*request.table_class))
    return Err{TessaloyError::validation(table_class_message(*request.table_class))};
  QV_TRY(helpers::with_write_transaction(
      store, std::function<errors::Status()>([&] { return create_everything(store, request); })));

  // Read back after the commit, so that the store's metadata cache only ever holds a row
  // that is really there.
  auto stored = store.get_table_metadata(request.table_name);
  if (!stored) return Err{storage::operation_error(stored.error())};
  if (!*stored) return Err{TessaloyError::internal_server_error(std::string(kNotFoundAfterCreation))};
  return CreateTableResponse{creating_description(**stored, request)};
}

}  // namespace tessaloy::actions::create_table
