// The fixed description the desktop shell starts from: identity, the start window, the content
// security policy of the pages and the vendor service addresses it allows. Built once at start;
// never changes at run time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvane::shell {

inline constexpr std::string_view kProductName = "Quorvane";
inline constexpr std::string_view kVersion = "1.3.0";
inline constexpr std::string_view kIdentifier = "com.quorvane.desktop";
inline constexpr std::string_view kDescription = "Quorvane - DynamoDB document editor and management tool";

// The custom secure scheme the pages are served from: quorvane://localhost/index.html.
inline constexpr std::string_view kContentScheme = "quorvane";
inline constexpr std::string_view kContentOrigin = "quorvane://localhost";

struct WindowConfig {
  std::string label;
  std::string page;  // a path of the content table, with its leading "/"
  std::string title;
  int width = 0;  // inner size in logical points
  int height = 0;
  bool resizable = true;
  bool visible = true;
  // Fitted to the monitor's work area and centred, or put back where it was last closed.
  bool fit_to_work_area = false;
};

// The one window that exists at start.
WindowConfig main_window_config();

struct PolicyConfig {
  std::string vendor_origin;      // HTTPS origin of the vendor service
  std::string vendor_dev_origin;  // HTTPS origin of the vendor's development service
};

// Build settings (the vendor service addresses).
PolicyConfig policy_config();

// The content security policy of a page: eight directives in order, joined by "; ", with
// script-src extended by the given hash sources.
std::string content_security_policy(const PolicyConfig& config, const std::vector<std::string>& script_hashes);

}  // namespace quorvane::shell

