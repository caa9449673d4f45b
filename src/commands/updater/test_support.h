// Test helpers only: an application with the update, telemetry and report services on a
// fake shell and a loopback configuration, its dispatcher and a driver, and minisign keys
// made by the minisign program for signing packages the way the vendor does.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/encoding/base64.h"
#include "src/app/register_all.h"
#include "src/aws/test_support.h"
#include "src/commands/updater/update_commands.h"
#include "src/lib/app_handle.h"
#include "src/lib/dispatcher.h"
#include "src/lib/runtime.h"
#include "src/lib/testing/fake_shell_host.h"
#include "src/lib/testing/test_driver.h"
#include "src/lib/vendor_config.h"

namespace quorvane::commands::testing {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// A minisign key pair made by `minisign -G` in a folder of its own.
class MinisignKey {
 public:
  explicit MinisignKey(const std::filesystem::path& dir) : dir_(dir) {
    std::filesystem::create_directories(dir);
    auto [rc, out] = aws::testing::run_command(
        "minisign -G -f -W -p " + shell_quote(pub().string()) + " -s " +
        shell_quote(sec().string()) + " </dev/null >/dev/null 2>&1; echo $?");
    EXPECT_EQ(out, "0\n") << "minisign -G failed";
  }
  std::filesystem::path pub() const { return dir_ / "key.pub"; }
  std::filesystem::path sec() const { return dir_ / "key.sec"; }
  // The update key setting: the Base64 of the public-key file (152 characters).
  std::string setting() const { return common::encoding::encode(read_file(pub())); }
  // The key line, as `minisign -P` takes it.
  std::string key_line() const {
    std::istringstream in(read_file(pub()));
    std::string line;
    std::getline(in, line);
    std::getline(in, line);
    return line;
  }
  // The .minisig text for `bytes`; `legacy` signs without the prehash ("Ed").
  std::string sign(const std::string& bytes, bool legacy = false) const {
    auto file = dir_ / "payload";
    std::ofstream(file, std::ios::binary) << bytes;
    auto sig = dir_ / "payload.minisig";
    std::filesystem::remove(sig);
    auto [rc, out] = aws::testing::run_command(
        std::string("minisign -S ") + (legacy ? "-l " : "") + "-s " + shell_quote(sec().string()) +
        " -m " + shell_quote(file.string()) + " -x " + shell_quote(sig.string()) +
        " </dev/null >/dev/null 2>&1; echo $?");
    EXPECT_EQ(out, "0\n") << "minisign -S failed";
    return read_file(sig);
  }
  // Whether `minisign -Vm` accepts `bytes` with the .minisig text `sig`.
  bool minisign_accepts(const std::string& bytes, const std::string& sig) const {
    auto file = dir_ / "check";
    std::ofstream(file, std::ios::binary) << bytes;
    auto sig_file = dir_ / "check.minisig";
    std::ofstream(sig_file, std::ios::binary) << sig;
    auto [rc, out] = aws::testing::run_command(
        "minisign -Vm " + shell_quote(file.string()) + " -x " + shell_quote(sig_file.string()) +
        " -P " + shell_quote(key_line()) + " >/dev/null 2>&1; echo $?");
    return out == "0\n";
  }

 private:
  std::filesystem::path dir_;
};

// The application side of the update, telemetry and report commands.
struct VendorFixture {
  explicit VendorFixture(lib::VendorConfig c) : config(std::move(c)) {
    app = std::make_shared<lib::AppHandle>(
        shell, rt, services, [p = dir.path()]() -> common::Result<std::filesystem::path> { return p; });
    services.put(app);
    services.put(std::make_shared<lib::VendorConfig>(config));
    pending = std::make_shared<updater::PendingUpdate>();
    services.put(pending);
    checker = std::make_shared<updater::UpdateChecker>();
    services.put(checker);
    lib::CommandTable table;
    quorvane::app::register_all(table);
    dispatcher = std::make_unique<lib::Dispatcher>(std::move(table), services, rt);
    driver = std::make_unique<lib::testing::TestDriver>(*dispatcher);
  }
  ~VendorFixture() { rt.stop(); }

  aws::testing::ScratchDir dir;
  lib::VendorConfig config;
  lib::Runtime rt{lib::Runtime::Options{2, 4}};
  lib::testing::FakeShellHost shell;
  lib::Services services;
  std::shared_ptr<lib::AppHandle> app;
  std::shared_ptr<updater::PendingUpdate> pending;
  std::shared_ptr<updater::UpdateChecker> checker;
  std::unique_ptr<lib::Dispatcher> dispatcher;
  std::unique_ptr<lib::testing::TestDriver> driver;
};

// Waits up to `limit` for `done()`.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

}  // namespace quorvane::commands::testing
