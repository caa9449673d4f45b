// Test helpers of the history area: a temporary folder, entries, a history database opened in one,
// and the sqlite3 command-line shell run against a database file, as an outside program
// sees the file.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "src/commands/history/history_db.h"

namespace quorvane::commands::history::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qv-history-XXXXXX").string();
    char* made = mkdtemp(tmpl.data());
    path_ = made ? std::filesystem::path(made) : std::filesystem::path();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// An entry with its id, time, profile, table and operation type set, the rest left as is.
inline OperationHistoryEntry entry_of(std::string id, std::uint64_t timestamp, std::string profile,
                                      std::string table, std::string type) {
  OperationHistoryEntry e;
  e.id = std::move(id);
  e.timestamp = timestamp;
  e.profile = std::move(profile);
  e.table_name = std::move(table);
  e.operation_type = std::move(type);
  return e;
}

// A test over a history database freshly opened at path_ in its own temporary folder.
class HistoryDbFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.path() / "history.db";
    auto db = HistoryDb::open(path_);
    ASSERT_TRUE(db) << db.error();
    db_ = *db;
  }

  TempDir dir_;
  std::filesystem::path path_;
  std::shared_ptr<HistoryDb> db_;
};

struct CliResult {
  int status = -1;
  std::string out;
};

// Runs `sqlite3 <db> <command>` and collects its standard output. The arguments are our
// own test texts; they are single-quoted for the shell.
inline CliResult sqlite3_cli(const std::filesystem::path& db, const std::string& command) {
  auto quote = [](const std::string& s) {
    std::string q = "'";
    for (char c : s) {
      if (c == '\'') q += "'\\''";
      else q += c;
    }
    return q + "'";
  };
  std::string cmd = "sqlite3 " + quote(db.string()) + " " + quote(command) + " 2>&1";
  CliResult r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

}  // namespace quorvane::commands::history::testing
