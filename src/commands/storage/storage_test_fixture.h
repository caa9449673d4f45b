// Test fixture of the state-store commands: a fresh application data directory, the
// commands behind a dispatcher driven the way the shell drives it, and helpers to look at
// store.json as an outside reader does.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/crypto/digest.h"
#include "common/json/value.h"
#include "common/json/writer.h"
#include "src/commands/storage/storage_commands.h"
#include "src/commands/test_folder.h"
#include "src/lib/runtime.h"
#include "src/lib/testing/command_harness.h"

namespace quorvane::commands::storage::testing {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void spit(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string sha256_of(const fs::path& p) {
  return common::crypto::to_hex(common::crypto::sha256(slurp(p)));
}

// One "launch" of the program: its services, runtime and dispatcher over a data directory.
class Launch {
 public:
  explicit Launch(fs::path data_dir)
      : harness_(&register_commands,
                 [data_dir] { return common::Result<fs::path>(data_dir); },
                 lib::Runtime::Options{2, 4}) {}

  lib::testing::CallReply call(const std::string& name, const std::string& args = "{}") {
    auto r = harness_.call(name, args);
    EXPECT_TRUE(r.replied) << name;
    return r;
  }
  // The reply text of a call that must succeed.
  std::string ok(const std::string& name, const std::string& args = "{}") {
    auto r = call(name, args);
    EXPECT_TRUE(r.ok) << name << " " << args << " -> " << r.payload;
    return r.payload;
  }
  // The error message of a call that must fail.
  std::string err(const std::string& name, const std::string& args = "{}") {
    auto r = call(name, args);
    EXPECT_FALSE(r.ok) << name << " " << args << " -> " << r.payload;
    auto v = common::json::Value::parse(r.payload, nullptr, false);
    return v.is_string() ? v.get<std::string>() : r.payload;
  }

  const lib::AppHandle& app() { return harness_.app(); }
  lib::testing::FakeShellHost& shell() { return harness_.shell(); }

 private:
  lib::testing::CommandHarness harness_;
};

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = commands::testing::fresh_test_folder("storage_test");
    data_dir_ = root_ / "com.quorvane.desktop";
    launch_ = std::make_unique<Launch>(data_dir_);
  }
  void TearDown() override {
    launch_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // A new launch over the same directory: everything in memory is gone.
  void restart() {
    launch_.reset();
    launch_ = std::make_unique<Launch>(data_dir_);
  }

  fs::path store_file() const { return data_dir_ / "store.json"; }
  // store.json parsed, as another program reads it.
  common::json::Value file_json() const {
    return common::json::Value::parse(slurp(store_file()));
  }
  std::string file_member(const std::string& key) const {
    auto v = file_json();
    return v.contains(key) ? common::json::to_string(v[key]) : "<absent>";
  }

  std::string ok(const std::string& name, const std::string& args = "{}") {
    return launch_->ok(name, args);
  }
  std::string err(const std::string& name, const std::string& args = "{}") {
    return launch_->err(name, args);
  }

  fs::path root_;
  fs::path data_dir_;
  std::unique_ptr<Launch> launch_;
};

}  // namespace quorvane::commands::storage::testing
