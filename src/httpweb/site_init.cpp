/*
 * Fills the site map at start-up and keeps its signed-in part in step with the saved sign-in.
 * IntiSiteConfig builds the map from the settings, restores the record "oauth_vkey" and only then
 * starts the web server on a detached thread, so the first request already sees both. Sign-out
 * deletes the record and overwrites the credentials in the map with random texts instead of
 * removing the keys.
 */
#include "httpweb/site_init.h"

#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "httpweb/site_config.h"
#include "httpweb/web_server.h"
#include "libs/app_config.h"
#include "libs/settings.h"
#include "utils/log.h"
#include "utils/values.h"

namespace httpweb {

namespace {

constexpr const char* kSiteTitle = "Velmora - 管理控制台";

// Splits on every '&' and keeps empty fields: "a&&b" gives {"a", "", "b"}, and "" gives one empty
// field. Once no '&' is left, substr takes the rest of the text.
std::vector<std::string> splitFields(const std::string& value) {
  std::vector<std::string> fields;
  size_t pos = 0;
  while (true) {
    const size_t amp = value.find('&', pos);
    fields.push_back(value.substr(pos, amp - pos));
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  return fields;
}

void runWebServer(const std::string& port) {
  // An exception that leaves a detached thread's function calls std::terminate, so every failure
  // is caught here and logged instead.
  try {
    WebServer(port);
  } catch (const std::exception& e) {
    utils::LogError("WebServer panic:", e.what());
  } catch (...) {
    utils::LogError("WebServer panic:", "unknown failure");
  }
}

}  // namespace

void IntiSiteConfig() {
  BuildSiteConfig();
  retCacheAuthData();
  // The thread gets its own copy of the port text. Because the thread is detached, nothing waits
  // for it and IntiSiteConfig returns at once.
  std::thread(runWebServer, AppWebUIMain().WebPort).detach();
}

void BuildSiteConfig() {
  SiteConfig& site = AppWebUIMain().AppSiteConfig;
  const libs::Settings& settings = libs::AppSettings();
  const std::string run_path = libs::AppConfigValue("app-run-path");
  // Reset comes before SetMany, so every key left from an earlier build is dropped, including any
  // signed-in state.
  site.Reset();
  site.SetMany({
      {"title", kSiteTitle},
      {"site_title", kSiteTitle},
      {"app_run_path", run_path},
      {"app_log_path", libs::AppConfigValue("app-log-path")},
      {"app_name", run_path},
      {"app_main_api_url", "http://127.0.0.1:" + libs::AppEappMain().WebMaiPort},
      {"site_api_url", settings.site_api_url},
      {"site_connect_url", settings.site_connect_url},
      {"site_pay_url", settings.site_pay_url},
      {"app_home_url", settings.app_home_url},
      {"accesskey_id", settings.accesskey_id},
      {"accesskey_secret", settings.accesskey_secret},
      {"work_projectid", settings.work_projectid},
      {"app_run_goos", "linux"},
  });
}

bool retCacheAuthData() {
  // The cache is read before the site-map lock is taken.
  std::string value;
  // Get returns an error text. A non-empty error or an empty record restores nothing.
  if (!libs::AppCache().Get("oauth_vkey", &value).empty() || value.empty()) return false;
  const std::vector<std::string> fields = splitFields(value);
  // Fields after the third are ignored: "a&b&c&d" restores a, b and c.
  if (fields.size() < 3) return false;

  // The three fields and the ticket check are done in one exclusive hold, so no reader sees a
  // sign-in that is only partly written.
  AppWebUIMain().AppSiteConfig.Update([&](utils::Json& map) {
    map["appid"] = fields[0];
    map["openid"] = fields[1];
    map["oauth_consumer_key"] = fields[2];
    auto ticket = map.find("oauth_api_ticket");
    if (ticket == map.end() || utils::GetInterfaceToString(*ticket).empty()) {
      map["oauth_api_ticket"] = utils::CreateRandomString(8);
    }
  });
  return true;
}

void userLogout() {
  // The result of the cache delete is not checked, and the delete happens before the map lock is
  // taken.
  libs::AppCache().Delete("oauth_vkey");
  // The random texts are made outside the lock and written in one SetMany hold. Storing "0" in
  // oauth_expires_time makes the route hook fetch a new ticket on the next request.
  const std::string openid = utils::CreateRandomString(32);
  const std::string consumer_key = utils::CreateRandomString(32);
  const std::string ticket = utils::CreateRandomString(32);
  AppWebUIMain().AppSiteConfig.SetMany({{"openid", openid},
                                        {"oauth_consumer_key", consumer_key},
                                        {"oauth_api_ticket", ticket},
                                        {"oauth_expires_time", "0"}});
}

}  // namespace httpweb
