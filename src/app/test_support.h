// Test helpers of the start-up.
#pragma once

#include <string>

#include "src/app/startup.h"
#include "src/aws/test_support.h"

namespace quorvane::app::testing {

// Keeps a start-up under test on this machine: no crash hook, and a vendor address where
// nothing listens, with no feed key (the updater stops before any request) and no telemetry
// key (telemetry stays off). A test that wants either sets it afterwards.
inline void stay_offline(StartupOptions& options) {
  options.install_crash_hook = false;
  options.vendor.base_address = "http://127.0.0.1:" + std::to_string(aws::testing::closed_port());
  options.vendor.update_pubkey.clear();
  options.vendor.telemetry_key.clear();
}

}  // namespace quorvane::app::testing
