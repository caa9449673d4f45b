// tessaloy-import: loads an export directory into a tessaloy database file, for tests and
// benchmarks.
//
//   tessaloy-import --db FILE --source DIR --schema FILE [--rules FILE] [--tables A,B]
//                   [--continue-on-error]
//
// Progress goes to standard error. On success the summary is written to standard output as
// one compact JSON line; on failure the error text goes to standard error and the exit
// status is 1 (2 for a wrong command line).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "common/fs/private_file.h"
#include "common/json/value.h"
#include "engine/actions/list_tables/records.h"
#include "engine/database.h"
#include "engine/import/import.h"

namespace {

constexpr const char* kUsage =
    "usage: tessaloy-import --db FILE --source DIR --schema FILE [--rules FILE] [--tables A,B] "
    "[--continue-on-error]\n";

struct Options {
  std::string db;
  tessaloy::import::ImportCommand command;
};

std::vector<std::string> split_names(std::string_view list) {
  std::vector<std::string> names;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = list.find(',', start);
    std::string_view name = list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (!name.empty()) names.emplace_back(name);
    if (comma == std::string_view::npos) return names;
    start = comma + 1;
  }
}

std::optional<Options> parse_args(int argc, char** argv) {
  Options o;
  bool have_source = false, have_schema = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--continue-on-error") {
      o.command.continue_on_error = true;
      continue;
    }
    if (i + 1 >= argc) return std::nullopt;
    std::string v = argv[++i];
    if (a == "--db") o.db = v;
    else if (a == "--source") o.command.source_dir = v, have_source = true;
    else if (a == "--schema") o.command.schema_path = v, have_schema = true;
    else if (a == "--rules") o.command.rules_path = v;
    else if (a == "--tables") o.command.tables = split_names(v);
    else return std::nullopt;
  }
  if (o.db.empty() || !have_source || !have_schema) return std::nullopt;
  return o;
}

std::string summary_json(const tessaloy::import::ImportSummary& s) {
  common::json::Value tables = common::json::Value::array();
  for (const auto& t : s.tables)
    tables.push_back({{"table_name", t.table_name}, {"items", t.items}, {"bytes", t.bytes}, {"skipped", t.skipped}});
  common::json::Value out = {{"tables", tables},
                             {"warnings", s.warnings},
                             {"total_items", s.total_items},
                             {"total_bytes", s.total_bytes},
                             {"total_skipped", s.total_skipped}};
  if (s.output_path) out["output_path"] = s.output_path->string();
  return out.dump(-1, ' ', false, common::json::Value::error_handler_t::replace);
}

// The database file with its journal companions.
void remove_database(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((path + suffix).c_str());
}

// Whether a run that failed left nothing in the database: no table was created.
bool holds_nothing(tessaloy::Database& db) {
  auto tables = db.list_tables({});
  return tables && tables->table_names.empty();
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse_args(argc, argv);
  if (!options) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // A run that fails before it wrote anything leaves no empty database of its own behind;
  // a file that was there before is never removed.
  const bool made_here = common::fs::create_private_file(options->db).ok();
  bool remove_after = false;
  int status = 1;
  {
    auto db = tessaloy::Database::open(options->db);
    if (!db) {
      std::fprintf(stderr, "%s\n", db.error().fmt().c_str());
      remove_after = made_here;
    } else if (auto summary = tessaloy::import::run_into(std::move(options->command), db.value()); !summary) {
      std::fprintf(stderr, "%s\n", summary.error().message.c_str());
      remove_after = made_here && holds_nothing(db.value());
    } else {
      std::printf("%s\n", summary_json(*summary).c_str());
      status = 0;
    }
  }  // the database is closed here, before its file may go
  if (remove_after) remove_database(options->db);
  return status;
}
