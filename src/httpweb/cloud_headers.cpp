/*
 * Builds the two header sets sent with outbound requests: the signed payment set, whose x-sign
 * digest covers appid, key id, timestamp, nonce and secret, and the ticket set read straight from
 * the site map. getPayHeaderData gathers its values from the site map, the settings, the clock and
 * a fresh nonce, then hands them to BuildPayHeaders, which signs them through PayHeaderSign.
 */
#include "httpweb/cloud_headers.h"

#include <chrono>

#include "httpweb/site_config.h"
#include "libs/settings.h"
#include "utils/values.h"

namespace httpweb {

namespace {

// The access-key values live in the site map; the settings hold the same
// deployment values, used when the map does not carry them.
std::string accessKeyValue(const std::string& key, const std::string& fallback) {
  // An empty text counts as absent, so a site-map value of "" falls back to the settings value.
  std::string value = AppWebUIMain().AppSiteConfig.GetText(key);
  return value.empty() ? fallback : value;
}

int64_t nowUnixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string PayHeaderSign(const std::string& appid, const std::string& accesskey_id,
                          const std::string& timestamp, const std::string& nonce,
                          const std::string& secret) {
  return utils::MD5(utils::MD5(appid + accesskey_id) + utils::MD5(timestamp + nonce) + secret);
}

HeaderMap BuildPayHeaders(const std::string& appid, const std::string& accesskey_id,
                          int64_t unix_seconds, const std::string& nonce,
                          const std::string& secret) {
  // The timestamp is formatted once, so the x-timestamp header and the signed text carry the same
  // decimal string, e.g. "1781000000" in both.
  const std::string timestamp = std::to_string(unix_seconds);
  HeaderMap headers;
  headers["x-appid"] = appid;
  headers["x-timestamp"] = timestamp;
  headers["x-signnonce"] = nonce;
  headers["x-accesskey-id"] = accesskey_id;
  headers["x-sign"] = PayHeaderSign(appid, accesskey_id, timestamp, nonce, secret);
  return headers;
}

HeaderMap getPayHeaderData() {
  const int64_t now = nowUnixSeconds();  // the one clock read of this set
  const libs::Settings& settings = libs::AppSettings();
  return BuildPayHeaders(AppWebUIMain().AppSiteConfig.GetText("appid"),
                         accessKeyValue("accesskey_id", settings.accesskey_id), now,
                         utils::CreateRandomString(32),
                         accessKeyValue("accesskey_secret", settings.accesskey_secret));
}

// Unlike the pay set, nothing here is signed; the values go out exactly as the site map holds
// them, empty ones included.
HeaderMap getMainApiHeaderData() {
  SiteConfig& site = AppWebUIMain().AppSiteConfig;
  HeaderMap headers;
  headers["x-mode"] = "api-ticket";
  headers["x-appid"] = site.GetText("appid");
  headers["x-api-ticket"] = site.GetText("oauth_api_ticket");
  return headers;
}

}  // namespace httpweb
