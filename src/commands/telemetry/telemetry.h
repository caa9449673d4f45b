// Usage, launch and crash telemetry under the user's consent, exported as OTLP log records.
//
// The consent byte (0 granted, 1 denied, 2 undecided) lives in one shared `ExportPolicy`;
// an event passes when consent is granted or undecided, or, when denied, when its action
// is not empty and it is a "crash" event or the ("health", "launch") event. The rule runs
// twice: in `track` before anything is built, and in `ExportPolicyProcessor::emit` on the
// record's own category and action.
//
//   auto t = TelemetryManager::with_policy(data_dir, consent, version, "macos", config);
//   t->track("usage", "open_table", metadata);   // no I/O: the record is queued
//   t->shutdown();                               // flushes; `track` does nothing afterwards
//
// Crash records are written by the crash hook (src/lib/crash_hook), the one writer, into
// `pending_crashes`; `flush_pending_crashes` turns them into "crash" events at start-up.
//
// Thread safety: `track` and `shutdown` serialise on the manager's provider mutex; the
// consent byte is atomic and read without it. Exports run on the batch worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/json/value.h"
#include "src/commands/telemetry/otlp.h"
#include "src/lib/crash_hook.h"
#include "src/lib/vendor_config.h"

namespace quorvane::commands::telemetry {

inline constexpr std::uint8_t kConsentGranted = 0;
inline constexpr std::uint8_t kConsentDenied = 1;
inline constexpr std::uint8_t kConsentUndecided = 2;

inline constexpr const char* kInstallIdFile = "telemetry_install_id";
inline constexpr const char* kScopeName = "quorvane-telemetry";
inline constexpr const char* kCrashAction = "native_crash";
inline constexpr const char* kEndpointVariable = "TELEMETRY_ENDPOINT";

struct ExportPolicy {
  explicit ExportPolicy(std::uint8_t c) : consent(c) {}
  std::atomic<std::uint8_t> consent;
};

// The consent rule for one category and action.
bool passes(std::uint8_t consent, std::string_view category, std::string_view action);
// "granted", "denied" or "undecided".
const char* consent_word(std::uint8_t consent);

bool is_allowed_metadata_key(std::string_view key);

// The (category, action) of a record: both texts when it has exactly one attribute of each
// name (a value that is not a string reads as empty), otherwise two empty texts.
std::pair<std::string, std::string> record_event_identity(const otlp::LogRecord& record);

class ExportPolicyProcessor final : public otlp::LogProcessor {
 public:
  ExportPolicyProcessor(std::unique_ptr<otlp::LogProcessor> delegate,
                        std::shared_ptr<ExportPolicy> policy)
      : delegate_(std::move(delegate)), policy_(std::move(policy)) {}
  void emit(otlp::LogRecord record) override;
  bool force_flush() override { return delegate_->force_flush(); }
  bool shutdown() override { return delegate_->shutdown(); }
  void set_resource(const otlp::Resource& r) override { delegate_->set_resource(r); }

 private:
  std::unique_ptr<otlp::LogProcessor> delegate_;
  std::shared_ptr<ExportPolicy> policy_;
};

class TelemetryManager {
 public:
  // Builds the pipeline; an export address that cannot be used leaves telemetry off for
  // the run (no provider), and start-up goes on.
  static std::shared_ptr<TelemetryManager> with_policy(
      const std::filesystem::path& data_dir, std::uint8_t consent, const std::string& version,
      const std::string& os_type, const lib::VendorConfig& config = lib::vendor_config_from_build(),
      std::shared_ptr<aws::http::HttpTransport> transport = nullptr);

  void track(const std::string& category, const std::string& action,
             const std::optional<common::json::Value>& metadata);
  void shutdown();

  const std::string& install_id() const { return install_id_; }
  const std::string& session_id() const { return session_id_; }
  std::uint8_t consent() const { return policy_->consent.load(); }
  void set_consent(std::uint8_t c) { policy_->consent.store(c); }
  // True while records can still be queued.
  bool active() const;

 private:
  std::string install_id_;
  std::string session_id_;
  std::shared_ptr<ExportPolicy> policy_;
  mutable std::mutex mu_;
  std::unique_ptr<otlp::LoggerProvider> provider_;
};

// Crash records are written only by the crash hook's writer.
using lib::write_crash_record;

// Turns every entry of `<data_dir>/pending_crashes` into one "crash" event (when it reads
// as JSON) and deletes it.
void flush_pending_crashes(const std::filesystem::path& data_dir, TelemetryManager& telemetry);

}  // namespace quorvane::commands::telemetry
