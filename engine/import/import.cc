/*
 * Runs one import from start to end: load the rules, schemas and file list, create the tables,
 * then stream each file's items into the database in batches. During the import pass the parser
 * hands items one at a time to a callback, which anonymises them, collects them and writes each
 * full batch; what remains is written when the file ends. The consistency map and the warning list
 * span all tables, while TableState holds the counts of one. Bulk loading is switched on after the
 * tables exist and off after the last one is filled.
 */
#include "engine/import/import.h"

#include <cstdio>
#include <set>
#include <unordered_set>

#include "engine/import/anonymise.h"
#include "engine/import/config.h"
#include "engine/import/consistency.h"
#include "engine/import/parser.h"
#include "engine/import/schema.h"
#include "engine/import/spinner.h"
#include "engine/import/text.h"

namespace tessaloy::import {
using text::fill;
using text::valid_utf8;
namespace {

using common::Err;
using common::json::Value;

// Items per write; a batch never spans two files.
constexpr std::size_t kBatchSize = 10000;


void say(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// Converts to the failed form of whichever Result the caller returns, which keeps each exit in
// run_into to one statement.
Err<ImportError> fail(std::string message) { return Err{ImportError{std::move(message)}}; }

std::string join(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

// The table's object in the schema document: the document itself or one of its elements,
// unwrapped from "Table" when it has one.
const Value* find_table_object(const Value& document, const std::string& table) {
  // Accepts {"TableName": "Orders"} as well as {"Table": {"TableName": "Orders"}} and returns the
  // inner object for the second. A candidate without a string TableName is passed over, not an
  // error. The result points into the document, which must outlive it.
  auto matches = [&](const Value& candidate) -> const Value* {
    if (!candidate.is_object()) return nullptr;
    auto wrapped = candidate.find("Table");
    const Value& object = wrapped != candidate.end() ? *wrapped : candidate;
    if (!object.is_object()) return nullptr;
    auto name = object.find("TableName");
    if (name != object.end() && name->is_string() && name->get_ref<const std::string&>() == table) return &object;
    return nullptr;
  };
  if (document.is_object()) return matches(document);
  if (document.is_array())
    for (const auto& element : document)
      if (const Value* found = matches(element)) return found;
  return nullptr;
}

// Running state of the table being imported. The counts grow only after a successful write;
// batch_failure belongs to the current file and carries an error out of the item callback.
struct TableState {
  std::string name;
  std::uint64_t items = 0;
  std::uint64_t bytes = 0;
  std::uint64_t skipped = 0;
  std::vector<std::string> key_names;
  std::optional<std::string> batch_failure;
};

std::string items_message(const TableState& t) { return fill("{}: {} items", {t.name, std::to_string(t.items)}); }

}  // namespace

// Units step at 1024 and 1048576. 1023 stays "1023 B", 1536 gives "1.5 KB", and 1280 is exactly
// 1.25 and gives "1.2 KB".
std::string format_bytes(std::uint64_t bytes) {
  char buf[64];
  if (bytes < 1024) return std::to_string(bytes) + " B";
  // printf rounds the exact binary value, so a true tie goes to the even digit.
  if (bytes < 1048576) std::snprintf(buf, sizeof buf, "%.1f KB", static_cast<double>(bytes) / 1024.0);
  else std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1048576.0);
  return buf;
}

// Rules, schemas and the file list are all read before the first table is created, so a fault in
// loading any of them leaves the database untouched.
common::Result<ImportSummary, ImportError> run_into(ImportCommand command, Database& database) {
  // 1. Rules.
  std::optional<config::LoadedRules> rules;
  // Stays empty without a rules file or without a consistency section in it.
  std::set<std::string, std::less<>> consistency_fields;
  if (command.rules_path) {
    auto loaded = config::load_and_validate(*command.rules_path);
    if (!loaded) return fail(std::move(loaded).error());
    rules = std::move(loaded).value();
    say(fill("Loaded {} anonymisation rules from {}",
             {std::to_string(rules->rules.size()), command.rules_path->string()}));
    if (rules->consistency)
      consistency_fields.insert(rules->consistency->fields.begin(), rules->consistency->fields.end());
  }
  // 2. The run's consistency map, shared by every table.
  consistency::ConsistencyMap consistency_map;

  // 3. Schema file.
  auto loaded_schemas = schema::load_schemas(command.schema_path);
  if (!loaded_schemas) return fail(std::move(loaded_schemas).error());
  const auto& schemas = loaded_schemas->schemas;
  const Value& document = loaded_schemas->document;
  say(fill("Loaded {} table schemas from {}", {std::to_string(schemas.size()), command.schema_path.string()}));

  // 4. Discovery.
  auto discovered = parser::discover_export_files(command.source_dir, command.tables);
  if (!discovered) return fail(std::move(discovered).error());
  if (discovered->empty())
    return fail(fill("No export files found in {}. Expected DynamoDB Export directory structure "
                     "(<dir>/<TableName>/data/*.json.gz) or flat directory (<dir>/*.json[.gz]).",
                     {command.source_dir.string()}));

  // 5. Every table is created before any item is read.
  std::vector<const schema::TableSchema*> table_schemas;
  for (const auto& [table, _] : *discovered) {
    const schema::TableSchema* found = nullptr;
    for (const auto& s : schemas)
      if (s.table_name == table) {
        // The first schema of that name wins. The pointer refers into loaded_schemas, which lives
        // to the end of the function and must not be changed meanwhile.
        found = &s;
        break;
      }
    if (!found) {
      std::vector<std::string> names;
      for (const auto& s : schemas) names.push_back(s.table_name);
      return fail(fill("No schema found for table '{}'. Available schemas: {}", {table, join(names)}));
    }
    // The typed schema supplies the key names, while the create request is built from the raw
    // JSON, so the table is looked up in both forms.
    const Value* object = find_table_object(document, table);
    if (!object) return fail(fill("Schema JSON not found for table '{}'", {table}));
    auto request = CreateTableRequest::deserialize(schema::as_create_table_value(*object));
    if (!request)
      return fail(fill("Failed to deserialize schema for '{}': {}", {table, request.error().to_string()}));
    if (auto created = database.create_table(std::move(request).value()); !created)
      return fail(fill("Failed to create table '{}': {}", {table, created.error().fmt()}));
    // Pushed once per discovered table and in the same order, so index t in the import pass finds
    // the schema for the table at t.
    table_schemas.push_back(found);
  }

  // 6.
  if (auto st = database.enable_bulk_loading(); !st)
    return fail(fill("Failed to enable bulk loading: {}", {st.error().fmt()}));

  // 7.
  ImportSummary summary;
  summary.output_path = command.output_path;
  std::unordered_set<std::string> warning_texts;
  // Holds references to both the summary's list and the set of seen texts. Only warnings added
  // through it are deduplicated; parser and batch warnings go straight to the list.
  anonymise::Warnings warnings{summary.warnings, warning_texts};

  // 8. Import pass.
  for (std::size_t t = 0; t < discovered->size(); ++t) {
    // Named members rather than a structured binding: the lambdas below capture the name,
    // which clang before 16 refuses for bindings.
    const std::string& table_name = (*discovered)[t].first;
    const std::vector<std::filesystem::path>& files = (*discovered)[t].second;
    TableState table;
    table.name = table_name;
    table.key_names = table_schemas[t]->key_attribute_names();
    say(fill("Importing table '{}' ({} files)...", {table_name, std::to_string(files.size())}));
    Spinner spinner = Spinner::on_stderr(fill("{}: parsing...", {table_name}));

    auto write_batch = [&](std::vector<Item> batch) {
      return database.import_items_fresh(table_name, std::move(batch), false, false);
    };

    for (const auto& file : files) {
      table.batch_failure.reset();
      // A new batch for each file is what keeps a batch from spanning two. A file of 25000 items
      // is written as two batches of 10000 from the callback and one of 5000 after parsing.
      std::vector<Item> batch;
      batch.reserve(kBatchSize);
      auto handle = [&](Item&& item) {
        // The callback returns nothing and so cannot stop the parser. After a failed batch the
        // rest of the file is still read, but its items are dropped here.
        if (table.batch_failure) return;
        // Must come before the push, since a full batch is written at once and its items are not
        // visited again.
        if (rules) anonymise::anonymise_item(item, rules->rules, consistency_fields, consistency_map, table.key_names, warnings);
        batch.push_back(std::move(item));
        if (batch.size() < kBatchSize) return;
        std::vector<Item> full;
        full.reserve(kBatchSize);
        // Hands the items to full and leaves batch with the empty buffer reserved just above, so
        // collecting the next batch needs no regrowth.
        full.swap(batch);
        auto written = write_batch(std::move(full));
        if (written) {
          table.items += written->first;
          table.bytes += written->second;
        } else {
          std::string text = fill("Batch import error for '{}': {}", {table_name, written.error().fmt()});
          // When the run is to continue, the failed batch becomes a warning and its items are
          // missing from the counts.
          if (!command.continue_on_error) {
            table.batch_failure = std::move(text);
            return;
          }
          summary.warnings.push_back(std::move(text));
        }
        spinner.set_message(items_message(table));
        spinner.tick();
      };
      auto report = parser::parse_export_file_streaming(file, handle);
      // Tested before batch_failure, so if both went wrong in one file the parser's error is the
      // one reported.
      if (!report) return fail(std::move(report).error());
      if (table.batch_failure) {
        spinner.abandon_with_message(fill("{}: FAILED", {table_name}));
        return fail(std::move(*table.batch_failure));
      }
      table.skipped += report->skipped;
      for (auto& w : report->warnings) summary.warnings.push_back(std::move(w));
      // The remainder, fewer than kBatchSize items. A failure here ends the import even with
      // continue_on_error, which covers only the full batches written in the callback.
      if (!batch.empty()) {
        auto written = write_batch(std::move(batch));
        if (!written) return fail(fill("Failed to import items into '{}': {}", {table_name, written.error().fmt()}));
        table.items += written->first;
        table.bytes += written->second;
        spinner.set_message(items_message(table));
        spinner.tick();
      }
    }

    std::string line = table_name + ": " + std::to_string(table.items) + " items, " + format_bytes(table.bytes);
    if (table.skipped > 0) line += fill(", {} skipped", {std::to_string(table.skipped)});
    spinner.finish_with_message(std::move(line));
    summary.tables.push_back(TableImportResult{table_name, table.items, table.bytes, table.skipped});
    // Totals take in a table only once all its files are done.
    summary.total_items += table.items;
    summary.total_bytes += table.bytes;
    summary.total_skipped += table.skipped;
  }

  // 9.
  if (auto st = database.disable_bulk_loading(); !st)
    return fail(fill("Failed to disable bulk loading: {}", {st.error().fmt()}));

  // 10.
  if (consistency_map.field_count() > 0)
    say(fill("Consistency map: {} fields, {} total mappings",
             {std::to_string(consistency_map.field_count()), std::to_string(consistency_map.total_mappings())}));
  return summary;
}

}  // namespace tessaloy::import
