/*
 * Converts the token cache record from and to JSON text. Reading follows the table in
 * `SsoTokenCache::json_fields`, while writing lists the members again by hand, so a new member
 * must be added in both places or it is lost when saved.
 */
#include "src/aws/sso_token.h"

#include "common/json/value.h"
#include "common/json/writer.h"
#include "src/aws/text.h"

namespace quorvane::aws::sso {

common::Result<SsoTokenCache> parse_token_cache_record(std::string_view text) {
  auto r = common::json::from_str<SsoTokenCache>(text);
  if (!r) return common::Err{r.error().to_string()};
  return std::move(r).value();
}

std::string serialize_token_cache(const SsoTokenCache& token) {
  const auto opt = &text_or_null;
  common::json::OrderedValue v = common::json::OrderedValue::object();
  // The order of these assignments is the order in the file.
  v["accessToken"] = token.access_token;
  v["expiresAt"] = token.expires_at;
  v["region"] = opt(token.region);
  v["startUrl"] = opt(token.start_url);
  v["clientId"] = opt(token.client_id);
  v["clientSecret"] = opt(token.client_secret);
  v["registrationExpiresAt"] = opt(token.registration_expires_at);
  v["refreshToken"] = opt(token.refresh_token);
  return common::json::to_string_pretty(v);
}

}  // namespace quorvane::aws::sso
