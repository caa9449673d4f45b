// Problem reports: submit_report {reportType, title, description, email} posts one compact
// JSON document to "{base}/report" and answers null on a 2xx status, or one message for the
// user. The request has its own connect and total time-outs, keeps TLS verification on and
// follows no redirect (a 3xx answer is a failure like any other status).
#pragma once

#include <cstdint>
#include <string>

#include "src/lib/dispatcher.h"
#include "src/lib/vendor_config.h"

namespace quorvane::commands::report {

inline constexpr const char* kReportOs = "macos";

// The message for an HTTP status outside 200..299.
std::string map_report_error(std::uint16_t status);

// The request body: reportType, title, description, email, appVersion, os, in that order.
std::string report_payload(const std::string& report_type, const std::string& title,
                           const std::string& description, const std::string& email,
                           const std::string& app_version);

// Sends one report; the empty optional is success, otherwise the user's message. Blocks.
std::optional<std::string> send_report(const lib::VendorConfig& config, const std::string& payload);

boost::asio::awaitable<lib::CommandResult> submit_report(const lib::VendorConfig& vendor, lib::Invocation inv);

void register_commands(lib::CommandTable& table, const lib::VendorConfig& vendor);

}  // namespace quorvane::commands::report
