#include "src/commands/report/report.h"

#include "common/json/writer.h"
#include "src/aws/http.h"
#include "src/lib/app_handle.h"
#include "src/lib/runtime.h"

namespace quorvane::commands::report {

namespace {

constexpr const char* kUnreachable = "Couldn't reach the server. Please check your connection.";
constexpr const char* kBadReport = "Please check your report and try again.";
constexpr const char* kTooFast = "You're sending reports too quickly. Please wait a moment.";
constexpr const char* kNotSent = "Couldn't send your report. Please try again.";
constexpr const char* kReportPath = "/report";

}  // namespace

std::string map_report_error(std::uint16_t status) {
  if (status == 400) return kBadReport;
  if (status == 429) return kTooFast;
  return kNotSent;
}

std::string report_payload(const std::string& report_type, const std::string& title,
                           const std::string& description, const std::string& email,
                           const std::string& app_version) {
  common::json::OrderedValue v = common::json::OrderedValue::object();
  v["reportType"] = report_type;
  v["title"] = title;
  v["description"] = description;
  v["email"] = email;
  v["appVersion"] = app_version;
  v["os"] = kReportOs;
  return common::json::to_string(v);
}

std::optional<std::string> send_report(const lib::VendorConfig& config, const std::string& payload) {
  std::string base = config.base_address;
  while (!base.empty() && base.back() == '/') base.pop_back();
  aws::http::Request req{"POST", base + kReportPath, {{"Content-Type", "application/json"}}, payload};
  aws::http::Timeouts t;
  t.connect = config.report_connect_timeout;
  t.total = config.report_total_timeout;
  auto reply = aws::http::curl_transport()->send(req, t);
  if (!reply) return std::string(kUnreachable);
  if (reply->status >= 200 && reply->status <= 299) return std::nullopt;
  return map_report_error(static_cast<std::uint16_t>(reply->status));
}

boost::asio::awaitable<lib::CommandResult> submit_report(const lib::VendorConfig& vendor, lib::Invocation inv) {
  auto report_type = inv.arg<std::string>("reportType");
  if (!report_type) co_return common::Err{report_type.error()};
  auto title = inv.arg<std::string>("title");
  if (!title) co_return common::Err{title.error()};
  auto description = inv.arg<std::string>("description");
  if (!description) co_return common::Err{description.error()};
  auto email = inv.arg<std::string>("email");
  if (!email) co_return common::Err{email.error()};
  lib::VendorConfig config = vendor;
  std::string payload = report_payload(*report_type, *title, *description, *email, config.version);
  // Named before it is awaited: GCC 12 destroys a temporary awaited in place twice.
  auto job = inv.runtime().run_blocking([config, payload] { return send_report(config, payload); });
  auto failure = co_await std::move(job);
  if (failure) co_return common::Err{*failure};
  co_return lib::ReplyJson(nullptr);
}

void register_commands(lib::CommandTable& table, const lib::VendorConfig& vendor) {
  table.add_async("submit_report", std::bind_front(&submit_report, std::cref(vendor)));
}

}  // namespace quorvane::commands::report
