/*
 * Supplies the values the shell starts from: the main window's settings, the service origins fixed
 * at build time, and the content security policy text.
 */
#include "src/shell/app_context.h"

#ifndef QUORVANE_VENDOR_ORIGIN
// A build definition takes precedence; this value applies only when the build gives none.
#define QUORVANE_VENDOR_ORIGIN ""
#endif
#ifndef QUORVANE_VENDOR_DEV_ORIGIN
#define QUORVANE_VENDOR_DEV_ORIGIN "https://dev-api.quorvane.app"
#endif

namespace quorvane::shell {

WindowConfig main_window_config() {
  return WindowConfig{"main", "/index.html", std::string(kProductName), 1680, 1260, true, true, true};
}

PolicyConfig policy_config() { return PolicyConfig{QUORVANE_VENDOR_ORIGIN, QUORVANE_VENDOR_DEV_ORIGIN}; }

std::string content_security_policy(const PolicyConfig& config, const std::vector<std::string>& script_hashes) {
  std::string script_src = "script-src 'self'";
  // Each hash is appended as it stands, so it must already be a complete source with its single
  // quotes, as in 'sha256-...'.
  for (const std::string& h : script_hashes) script_src += " " + h;
  std::string connect_src = "connect-src 'self'";
  // An empty origin adds neither text nor a stray space to connect-src.
  if (!config.vendor_origin.empty()) connect_src += " " + config.vendor_origin;
  if (!config.vendor_dev_origin.empty()) connect_src += " " + config.vendor_dev_origin;
  const std::string directives[] = {
      "default-src 'self'",
      script_src,
      "style-src 'self' 'unsafe-inline'",
      "img-src 'self' data: asset: http://asset.localhost",
      "font-src 'self'",
      connect_src,
      "worker-src 'self' blob:",
      "child-src 'self' blob:",
  };
  std::string out;
  for (const std::string& d : directives) {
    if (!out.empty()) out += "; ";
    out += d;
  }
  return out;
}

}  // namespace quorvane::shell

