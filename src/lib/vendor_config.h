// What the program knows of the vendor's services: the API base address, the telemetry
// ingestion key and the update public key (all three settings of the build), plus the
// limits and places the update, telemetry and report code works with. Start-up registers
// one record as a managed service; tests register their own with loopback addresses, short
// waits and keys they made.
//
// The keys are public (every copy of the program carries them) but are still never written
// into a diagnostic or a reply.
//
// Thread safety: a plain record, read-only once registered.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace quorvane::lib {

struct VendorConfig {
  std::string base_address;   // the vendor's API base address, an https origin
  std::string telemetry_key;  // sent as `x-telemetry-key` with every export
  std::string update_pubkey;  // Base64 of a minisign public-key file (152 characters)
  std::string version;        // the running version

  // The file an update replaces; empty: the running executable.
  std::filesystem::path install_target;

  // Update feed and package download.
  std::chrono::milliseconds update_interval{900'000};
  std::chrono::milliseconds feed_connect_timeout{10'000};
  std::chrono::milliseconds feed_total_timeout{30'000};
  std::chrono::milliseconds download_connect_timeout{10'000};
  long download_low_speed_bytes = 1024;
  std::chrono::seconds download_low_speed_time{60};

  // Telemetry export.
  std::chrono::milliseconds export_timeout{2'000};
  std::chrono::milliseconds export_delay{20'000};

  // Problem reports.
  std::chrono::milliseconds report_connect_timeout{10'000};
  std::chrono::milliseconds report_total_timeout{30'000};
};

// The record as built: the build settings QUORVANE_VENDOR_ORIGIN, QUORVANE_TELEMETRY_KEY and
// QUORVANE_UPDATE_PUBKEY and the program's version. Only with automation switched on
// (QUORVANE_AUTOMATION=1, as for the end-to-end checks) may QUORVANE_E2E_VENDOR_ORIGIN and
// QUORVANE_E2E_UPDATE_PUBKEY replace the base address and the update key.
VendorConfig vendor_config_from_build();

}  // namespace quorvane::lib
