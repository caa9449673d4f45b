#include "src/lib/vendor_config.h"

#include <cstdlib>

#include "src/lib/app_data_dir.h"

// The values come from the build (src/CMakeLists.txt); a build without them has no vendor
// services: updates, telemetry and reports then fail or stay off rather than reach a guess.
#ifndef QUORVANE_VENDOR_ORIGIN
#define QUORVANE_VENDOR_ORIGIN ""
#endif
#ifndef QUORVANE_TELEMETRY_KEY
#define QUORVANE_TELEMETRY_KEY ""
#endif
#ifndef QUORVANE_UPDATE_PUBKEY
#define QUORVANE_UPDATE_PUBKEY ""
#endif

namespace quorvane::lib {

namespace {

constexpr const char* kAutomationVariable = "QUORVANE_AUTOMATION";
constexpr const char* kE2eOriginVariable = "QUORVANE_E2E_VENDOR_ORIGIN";
constexpr const char* kE2ePubkeyVariable = "QUORVANE_E2E_UPDATE_PUBKEY";

}  // namespace

VendorConfig vendor_config_from_build() {
  VendorConfig c;
  c.base_address = QUORVANE_VENDOR_ORIGIN;
  c.telemetry_key = QUORVANE_TELEMETRY_KEY;
  c.update_pubkey = QUORVANE_UPDATE_PUBKEY;
  c.version = kAppVersion;
  const char* automation = std::getenv(kAutomationVariable);
  if (automation != nullptr && std::string(automation) == "1") {
    if (const char* o = std::getenv(kE2eOriginVariable)) c.base_address = o;
    if (const char* k = std::getenv(kE2ePubkeyVariable)) c.update_pubkey = k;
  }
  return c;
}

}  // namespace quorvane::lib
