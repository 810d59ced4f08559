/*
 * Reads the deployment settings from a flat TOML file into a Settings struct through a table of
 * key rules. Each rule ties a key to a member pointer and an optional check. ParseSettingsFile
 * walks the file's keys: it warns on unknown ones and stops at the first value that is not a
 * string or fails its check. LoadAppSettings picks the file through AppConfig and stores the
 * result in a function-local static that AppSettings returns.
 */
#include "libs/settings.h"

#include <sys/stat.h>
#include <toml++/toml.h>

#include <functional>

#include "libs/app_config.h"
#include "utils/log.h"

namespace libs {
namespace {

using Check = std::function<bool(const std::string&)>;

// True only for exactly length hex digits, in either case; "" passes only when length is 0.
bool isHexOfLength(const std::string& v, size_t length) {
  if (v.size() != length) return false;
  for (char c : v) {
    if (!isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool isHttpAddress(const std::string& v) {
  return v.rfind("http://", 0) == 0 || v.rfind("https://", 0) == 0;
}

// member points at a Settings string, so one loop can assign any key without a switch.
struct KeyRule {
  const char* key;
  std::string Settings::*member;
  Check check;         // empty: any text
  const char* wanted;  // what the check wants, for the error line
};

const Check kBaseUrl = [](const std::string& v) {
  return isHttpAddress(v) && v.size() > 8 && v.back() == '/';
};
const Check kAddress = [](const std::string& v) { return isHttpAddress(v) && v.size() > 8; };
// Empty is accepted, so these keys may be set to "" to leave them blank.
Check hexOrEmpty(size_t length) {
  return [length](const std::string& v) { return v.empty() || isHexOfLength(v, length); };
}

const std::vector<KeyRule>& rules() {
  static const std::vector<KeyRule> kRules = {
      {"site_api_url", &Settings::site_api_url, kBaseUrl,
       "an http:// or https:// address ending in \"/\""},
      {"site_connect_url", &Settings::site_connect_url, kBaseUrl,
       "an http:// or https:// address ending in \"/\""},
      {"site_pay_url", &Settings::site_pay_url, kBaseUrl,
       "an http:// or https:// address ending in \"/\""},
      {"app_home_url", &Settings::app_home_url, kBaseUrl,
       "an http:// or https:// address ending in \"/\""},
      {"accesskey_id", &Settings::accesskey_id, hexOrEmpty(32), "32 hexadecimal digits or empty"},
      {"accesskey_secret", &Settings::accesskey_secret, hexOrEmpty(40),
       "40 hexadecimal digits or empty"},
      {"work_projectid", &Settings::work_projectid, hexOrEmpty(32),
       "32 hexadecimal digits or empty"},
      {"oauth_client_id", &Settings::oauth_client_id,
       [](const std::string& v) {
         // Exactly 18 ASCII digits, with no sign or spaces.
         if (v.size() != 18) return false;
         for (char c : v) {
           if (c < '0' || c > '9') return false;
         }
         return true;
       },
       "18 decimal digits"},
      {"edition_info_url", &Settings::edition_info_url, kAddress, "an http:// or https:// address"},
      {"pay_notify_url", &Settings::pay_notify_url, kAddress, "an http:// or https:// address"},
      {"request_from_url", &Settings::request_from_url, kAddress, "an http:// or https:// address"},
      {"default_analysis_domain", &Settings::default_analysis_domain, {}, ""},
      {"default_tunnel_domain", &Settings::default_tunnel_domain, {}, ""},
      {"tunnel_auth_username", &Settings::tunnel_auth_username, {}, ""},
      {"tunnel_auth_password", &Settings::tunnel_auth_password, {}, ""},
      {"custom_domain_examples", &Settings::custom_domain_examples, {}, ""},
      {"sales_phone", &Settings::sales_phone, {}, ""},
      {"im_number", &Settings::im_number, {}, ""},
      {"support_email", &Settings::support_email, {}, ""},
  };
  // The table is built once, so the pointers findRule returns into it stay valid.
  return kRules;
}

// A linear search in which a key matches only with exact case.
const KeyRule* findRule(std::string_view key) {
  for (const auto& rule : rules()) {
    if (key == rule.key) return &rule;
  }
  return nullptr;
}

Settings& appSettings() {
  static Settings settings;
  return settings;
}

bool fileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

bool ParseSettingsFile(const std::string& path, Settings* out, std::string* error,
                       std::vector<std::string>* warnings) {
  const std::string where = "settings file " + path + ": ";
  toml::table table;
  try {
    table = toml::parse_file(path);
  } catch (const toml::parse_error& e) {
    *error = where + std::string(e.description()) + " (line " +
             std::to_string(e.source().begin.line) + ")";
    return false;
  }
  // Works on a copy, so *out is left unchanged when any key fails. Keys absent from the file keep
  // the values *out already had.
  Settings parsed = *out;
  for (const auto& [key, node] : table) {
    // An unknown key only warns, whatever its type, while a known key must hold a string.
    const KeyRule* rule = findRule(key.str());
    if (!rule) {
      if (warnings) warnings->push_back(where + "unknown key " + std::string(key.str()));
      continue;
    }
    // Unquoted numbers are rejected too: oauth_client_id = 100000000000000001 without quotes fails
    // here, before its digit check.
    const auto* text = node.as_string();
    if (!text) {
      *error = where + rule->key + " must be a quoted text value";
      return false;
    }
    const std::string& value = text->get();
    // The value itself is left out of the message: some keys hold secrets.
    if (rule->check && !rule->check(value)) {
      *error = where + rule->key + " must be " + rule->wanted;
      return false;
    }
    parsed.*(rule->member) = value;
  }
  *out = parsed;
  return true;
}

bool LoadAppSettings(std::string* error, std::string* source) {
  // "config" comes from a run parameter such as config=/path/x.toml, which AppInts merges into
  // AppConfig, so this must run after AppInts.
  std::string path = AppConfigValue("config");
  if (path.empty()) {
    // With no explicit path, a missing file beside the program is not an error: path stays "" and
    // the defaults are used.
    std::string beside = AppConfigValue("app-run-path") + "velmora.toml";
    if (fileExists(beside)) path = beside;
  } else if (!fileExists(path)) {
    *error = "settings file " + path + ": no such file";
    return false;
  }
  if (source) *source = path;
  // Starts from the built-in defaults every time, not from the current AppSettings.
  Settings settings;
  if (!path.empty()) {
    std::vector<std::string> warnings;
    if (!ParseSettingsFile(path, &settings, error, &warnings)) return false;
    for (const auto& warning : warnings) utils::LogWarn(warning);
  }
  // Reached only on success, so a failed load leaves the earlier settings in place.
  SetAppSettings(settings);
  return true;
}

const Settings& AppSettings() {
  return appSettings();
}

void SetAppSettings(const Settings& settings) {
  appSettings() = settings;
}

}  // namespace libs
