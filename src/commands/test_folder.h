// Test helpers only: a scratch folder of the running test's own.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace quorvane::commands::testing {

// <gtest's temporary folder>/<prefix>_<pid>_<suite>_<test>, with whatever an earlier run left
// there removed; the caller creates what it needs in it.
inline std::filesystem::path fresh_test_folder(const std::string& prefix) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  auto root = std::filesystem::path(::testing::TempDir()) /
              (prefix + "_" + std::to_string(::getpid()) + "_" + test->test_suite_name() + "_" + test->name());
  std::filesystem::remove_all(root);
  return root;
}

}  // namespace quorvane::commands::testing
