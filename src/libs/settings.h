// Deployment settings: a TOML file of flat key = "value" pairs, read from the
// run parameter "config", else <run path>velmora.toml when it exists, else
// built-in defaults that point at the vendor stand-in on 127.0.0.1:19780.
//
// Constant after LoadSettings returns; read without locks afterwards.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace libs {

struct Settings {
  std::string site_api_url = "http://127.0.0.1:19780/api/";
  std::string site_connect_url = "http://127.0.0.1:19780/account/";
  std::string site_pay_url = "http://127.0.0.1:19780/pay/";
  std::string app_home_url = "http://127.0.0.1:19780/site/";
  std::string accesskey_id;
  std::string accesskey_secret;  // never logged or shown
  std::string work_projectid;
  std::string oauth_client_id = "100000000000000001";
  std::string edition_info_url = "http://127.0.0.1:19780/api/developer/client/getEditionInfo";
  std::string pay_notify_url = "http://127.0.0.1:19780/api/v1/Notify/alipayNotify";
  std::string request_from_url = "http://127.0.0.1:19780/";
  std::string default_analysis_domain = "cname.velmora.example";
  std::string default_tunnel_domain = "velmora.example";
  std::string tunnel_auth_username = "velmora";
  std::string tunnel_auth_password = "123456";
  std::string custom_domain_examples = "www.example.com,blog.example.net";
  std::string sales_phone = "400-800-1234";
  std::string im_number = "800012345";
  std::string support_email = "support@velmora.example";
};

// Parses and validates a settings file. Returns false with *error holding one
// clear line for a malformed value; unknown keys are added to *warnings.
bool ParseSettingsFile(const std::string& path, Settings* out, std::string* error,
                       std::vector<std::string>* warnings);

// Finds the settings file (AppConfig "config", else <app-run-path>velmora.toml
// when it exists, else none: the defaults), parses it, logs its warnings and
// stores the result as AppSettings(). Returns false with *error holding one
// clear line when the file is missing or malformed. *source names the file
// read ("" for the defaults).
bool LoadAppSettings(std::string* error, std::string* source = nullptr);

// The process-wide settings, set once at start-up.
const Settings& AppSettings();
void SetAppSettings(const Settings& settings);

}  // namespace libs
