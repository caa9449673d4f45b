// The application settings record and its file, `settings.json` in the application data
// directory. Every member is optional; the native side gives them no meaning of its own
// (the user interface applies its defaults to absent members), except `telemetryConsent`,
// which start-up and the telemetry commands read.
//
// Thread safety: the functions touch only the file they are given; the writers of the file
// (save_settings, set_telemetry_consent) run on the event-loop thread, so no lock is taken.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <string_view>
#include <tuple>

#include "common/json/record.h"
#include "common/result.h"

namespace quorvane::commands::settings {

struct Settings {
  std::optional<std::int64_t> page_size;                        // pageSize
  std::optional<std::int64_t> query_limit;                      // queryLimit
  std::optional<bool> match_query_limit_to_scan;                // matchQueryLimitToScan
  std::optional<std::int64_t> default_watch_interval_seconds;   // defaultWatchIntervalSeconds
  std::optional<std::string> watch_on_table_switch;             // watchOnTableSwitch
  std::optional<std::int64_t> max_watch_duration_minutes;       // maxWatchDurationMinutes
  std::optional<std::int64_t> max_watch_rcu_budget;             // maxWatchRcuBudget
  std::optional<bool> skip_external_link_confirm;               // skipExternalLinkConfirm
  std::optional<bool> skip_high_limit_confirm;                  // skipHighLimitConfirm
  std::optional<bool> rescan_on_table_load;                     // rescanOnTableLoad
  std::optional<bool> reopen_tables_on_startup;                 // reopenTablesOnStartup
  std::optional<bool> force_review_changes;                     // forceReviewChanges
  std::optional<bool> show_estimated_costs;                     // showEstimatedCosts
  std::optional<std::int64_t> table_cache_ttl_minutes;          // tableCacheTtlMinutes
  std::optional<std::int64_t> max_recent_tables;                // maxRecentTables
  std::optional<std::string> theme;                             // theme
  std::optional<bool> telemetry_consent;                        // telemetryConsent
  std::optional<std::int64_t> telemetry_consent_version;        // telemetryConsentVersion
  std::optional<std::string> telemetry_prompt_version;          // telemetryPromptVersion

  bool operator==(const Settings&) const = default;

  // The record as a JSON value, members in declaration order, absent members left out.
  common::json::OrderedValue to_value() const;

  static constexpr std::string_view json_name = "Settings";
  static constexpr auto json_fields() {
    using common::json::field;
    return common::json::fields(
        field("pageSize", &Settings::page_size),
        field("queryLimit", &Settings::query_limit),
        field("matchQueryLimitToScan", &Settings::match_query_limit_to_scan),
        field("defaultWatchIntervalSeconds", &Settings::default_watch_interval_seconds),
        field("watchOnTableSwitch", &Settings::watch_on_table_switch),
        field("maxWatchDurationMinutes", &Settings::max_watch_duration_minutes),
        field("maxWatchRcuBudget", &Settings::max_watch_rcu_budget),
        field("skipExternalLinkConfirm", &Settings::skip_external_link_confirm),
        field("skipHighLimitConfirm", &Settings::skip_high_limit_confirm),
        field("rescanOnTableLoad", &Settings::rescan_on_table_load),
        field("reopenTablesOnStartup", &Settings::reopen_tables_on_startup),
        field("forceReviewChanges", &Settings::force_review_changes),
        field("showEstimatedCosts", &Settings::show_estimated_costs),
        field("tableCacheTtlMinutes", &Settings::table_cache_ttl_minutes),
        field("maxRecentTables", &Settings::max_recent_tables),
        field("theme", &Settings::theme),
        field("telemetryConsent", &Settings::telemetry_consent),
        field("telemetryConsentVersion", &Settings::telemetry_consent_version),
        field("telemetryPromptVersion", &Settings::telemetry_prompt_version));
  }
};

// The file's name inside the application data directory, and its temporary sibling.
inline constexpr const char* kSettingsFileName = "settings.json";
inline constexpr const char* kSettingsTempFileName = "settings.json.tmp";

// A missing file (its metadata cannot be read) gives a record with every member absent;
// otherwise "Failed to read settings: {}" or "Failed to parse settings: {}".
common::Result<Settings> read_settings(const std::filesystem::path& path);

// Creates the parent folder with any missing parents, writes the record as indented JSON to
// the sibling `settings.json.tmp` and renames that over `path`. On failure the file at
// `path` is left as it was and no temporary file remains.
common::Status write_settings(const std::filesystem::path& path, const Settings& settings);

}  // namespace quorvane::commands::settings
