// Test helpers only: a scratch path of the running test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace quorvane::lib::testing {

// A path under the test temporary folder named after `prefix`, the process and the running
// test, so tests run at once never share one; anything left there before is removed.
inline std::filesystem::path fresh_test_path(const std::string& prefix) {
  std::filesystem::path path =
      std::filesystem::path(::testing::TempDir()) /
      (prefix + "_" + std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(path);
  return path;
}

}  // namespace quorvane::lib::testing
