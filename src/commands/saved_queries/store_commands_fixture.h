// Test fixture of the saved-query and connection-context commands: one area's commands
// behind a dispatcher over a fresh application data directory, with store.json read back
// as an outside reader sees it. For tests only.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/json/value.h"
#include "src/commands/storage/storage_test_fixture.h"
#include "src/commands/test_folder.h"
#include "src/lib/runtime.h"
#include "src/lib/testing/command_harness.h"

namespace quorvane::commands::testing {

class StoreCommandsTest : public ::testing::Test {
 protected:
  using Value = common::json::Value;
  using Register = void (*)(lib::CommandTable&, const lib::AppHandle&);

  explicit StoreCommandsTest(Register commands) : commands_(std::move(commands)) {}

  void SetUp() override {
    root_ = commands::testing::fresh_test_folder("store_commands");
    data_dir_ = root_ / "com.quorvane.desktop";
    launch();
  }
  void TearDown() override {
    harness_.reset();
    std::filesystem::remove_all(root_);
  }

  // A new launch over the data folder, with store.json holding `text` when given.
  void restart(const std::optional<std::string>& text = std::nullopt) {
    harness_.reset();
    if (text) storage::testing::spit(store_file(), *text);
    launch();
  }

  lib::testing::CallReply call(const std::string& name, const std::string& args) {
    auto r = harness_->call(name, args);
    EXPECT_TRUE(r.replied) << name;
    return r;
  }
  // The reply of a call that must succeed.
  std::string ok(const std::string& name, const std::string& args) {
    auto r = call(name, args);
    EXPECT_TRUE(r.ok) << name << " " << args << " -> " << r.payload;
    return r.payload;
  }
  // The message of a call that must fail.
  std::string err(const std::string& name, const std::string& args) {
    auto r = call(name, args);
    EXPECT_FALSE(r.ok) << name << " " << args << " -> " << r.payload;
    auto v = Value::parse(r.payload, nullptr, false);
    return v.is_string() ? v.get<std::string>() : r.payload;
  }

  std::filesystem::path store_file() const { return data_dir_ / "store.json"; }
  Value file() const { return Value::parse(storage::testing::slurp(store_file())); }
  // "name payload" of every event sent so far.
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& e : harness_->shell().events()) out.push_back(e.name + " " + e.payload_json);
    return out;
  }

  std::filesystem::path root_;
  std::filesystem::path data_dir_;
  std::unique_ptr<lib::testing::CommandHarness> harness_;

 private:
  void launch() {
    harness_ = std::make_unique<lib::testing::CommandHarness>(
        commands_, [dir = data_dir_] { return common::Result<std::filesystem::path>(dir); },
        lib::Runtime::Options{2, 4});
  }

  Register commands_;
};

}  // namespace quorvane::commands::testing
