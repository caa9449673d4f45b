/*
 * Turns the arguments of submit_report into one HTTP POST and its outcome into null or a message
 * for the user. The coroutine reads the arguments, builds the body, then runs the blocking send on
 * the runtime's pool. Transport failures and HTTP statuses take separate paths to their messages,
 * so the error text of the transport never reaches the user.
 */
#include "src/commands/report/report.h"

#include "common/json/writer.h"
#include "src/aws/http.h"
#include "src/lib/app_handle.h"
#include "src/lib/runtime.h"

namespace quorvane::commands::report {

std::string map_report_error(std::uint16_t status) {
  switch (status) {
    case 400:
      return "Please check your report and try again.";
    case 429:
      return "You're sending reports too quickly. Please wait a moment.";
    default:
      return "Couldn't send your report. Please try again.";
  }
}

std::string report_payload(const std::string& report_type, const std::string& title,
                           const std::string& description, const std::string& email,
                           const std::string& app_version) {
  // An ordered value keeps the members in the order written here; a sorted one would put
  // appVersion first.
  return common::json::to_string(common::json::OrderedValue{{"reportType", report_type}, {"title", title},
                                                             {"description", description}, {"email", email},
                                                             {"appVersion", app_version}, {"os", kReportOs}});
}

std::optional<std::string> send_report(const lib::VendorConfig& config, const std::string& payload) {
  std::string base = config.base_address;
  while (!base.empty() && base.back() == '/') base.pop_back();
  aws::http::Request req{"POST", base + "/report", {{"Content-Type", "application/json"}}, payload};
  aws::http::Timeouts t;
  t.connect = config.report_connect_timeout;
  t.total = config.report_total_timeout;
  auto reply = aws::http::curl_transport()->send(req, t);
  if (!reply) return std::string("Couldn't reach the server. Please check your connection.");
  if (reply->status >= 200 && reply->status <= 299) return std::nullopt;
  return map_report_error(static_cast<std::uint16_t>(reply->status));
}

boost::asio::awaitable<lib::CommandResult> submit_report(const lib::VendorConfig& vendor, lib::Invocation inv) {
  // Arguments are checked in this order, so when several are missing the first one is the one
  // reported.
  auto report_type = inv.arg<std::string>("reportType");
  if (!report_type) co_return common::Err{report_type.error()};
  auto title = inv.arg<std::string>("title");
  if (!title) co_return common::Err{title.error()};
  auto description = inv.arg<std::string>("description");
  if (!description) co_return common::Err{description.error()};
  auto email = inv.arg<std::string>("email");
  if (!email) co_return common::Err{email.error()};
  // The job gets its own copies of the configuration and body, so the pool thread reads nothing
  // through the caller's reference.
  lib::VendorConfig config = vendor;
  std::string payload = report_payload(*report_type, *title, *description, *email, config.version);
  // Named before it is awaited: GCC 12 destroys a temporary awaited in place twice.
  auto job = inv.runtime().run_blocking([config, payload] { return send_report(config, payload); });
  auto failure = co_await std::move(job);
  // A filled optional means failure here, the reverse of the usual reading.
  if (failure) co_return common::Err{*failure};
  co_return lib::ReplyJson(nullptr);
}

void register_commands(lib::CommandTable& table, const lib::VendorConfig& vendor) {
  // Only a reference is bound, so the configuration must outlive the table.
  table.add_async("submit_report", std::bind_front(&submit_report, std::cref(vendor)));
}

}  // namespace quorvane::commands::report
