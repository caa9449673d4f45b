// Test helpers only: what the command fixtures stand on: a clean AWS environment, a runtime,
// a scratch data folder, a fake shell and the service registry, which holds an application
// handle whose data folder is the scratch folder.
#pragma once

#include <filesystem>
#include <memory>

#include "common/result.h"
#include "src/aws/test_support.h"
#include "src/commands/history/history_test_util.h"
#include "src/lib/app_handle.h"
#include "src/lib/runtime.h"
#include "src/lib/services.h"
#include "src/lib/testing/fake_shell_host.h"

namespace quorvane::commands::testing {

struct AppFixture {
  AppFixture() { services.put(app); }

  aws::testing::ScopedEnv env = aws::testing::clean_aws_env();
  lib::Runtime rt{lib::Runtime::Options{2, 8}};
  history::testing::TempDir dir;
  lib::testing::FakeShellHost shell;
  lib::Services services;
  std::shared_ptr<lib::AppHandle> app = std::make_shared<lib::AppHandle>(
      shell, rt, services, [p = dir.path()]() -> common::Result<std::filesystem::path> { return p; });
};

}  // namespace quorvane::commands::testing
