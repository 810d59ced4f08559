/*
 * Tests how settings files are loaded. ParseSettingsFile reads a TOML key file into a
 * libs::Settings and validates each known key. LoadAppSettings chooses which file to read from
 * AppConfig and installs the result for AppSettings. Errors come back as one line starting
 * "settings file PATH: ", warnings about unknown keys go to an optional vector, and keys absent
 * from the file keep the Settings defaults. The load test changes the process-wide AppConfig and
 * app settings, so it resets them for each row and clears AppConfig at the end.
 */
#include "libs/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/app_config.h"
#include "support/test_env.h"

namespace libs {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Valid values for the 32-digit and 40-digit hex keys. kHex32 mixes upper and lower case, so both
// are accepted; the malformed rows build bad values by trimming or extending these.
const std::string kHex32 = "0123456789abcdef0123456789ABCDEF";
const std::string kHex40 = "0123456789abcdef0123456789abcdef01234567";

TEST(ParseSettingsFile, AcceptsWellFormedValues) {
  testenv::TempDir dir;
  std::string path = dir / "s.toml";
  // The file includes a comment line, an empty work_projectid (allowed) and the unknown key
  // colour, which gives a warning rather than a failure.
  testenv::WriteFile(path,
                     "# deployment\n"
                     "site_api_url = \"https://api.example.com/v2/\"\n"
                     "site_connect_url = \"http://127.0.0.1:1/account/\"\n"
                     "accesskey_id = \"" +
                         kHex32 +
                         "\"\n"
                         "accesskey_secret = \"" +
                         kHex40 +
                         "\"\n"
                         "work_projectid = \"\"\n"
                         "oauth_client_id = \"123456789012345678\"\n"
                         "sales_phone = \"1\"\n"
                         "colour = \"blue\"\n");
  Settings s;
  std::string error;
  std::vector<std::string> warnings;
  ASSERT_TRUE(ParseSettingsFile(path, &s, &error, &warnings)) << error;
  EXPECT_EQ(s.site_api_url, "https://api.example.com/v2/");
  EXPECT_EQ(s.site_connect_url, "http://127.0.0.1:1/account/");
  EXPECT_EQ(s.accesskey_id, kHex32);
  EXPECT_EQ(s.accesskey_secret, kHex40);
  EXPECT_EQ(s.work_projectid, "");
  EXPECT_EQ(s.oauth_client_id, "123456789012345678");
  EXPECT_EQ(s.sales_phone, "1");
  EXPECT_EQ(s.site_pay_url, Settings().site_pay_url) << "keys not in the file keep defaults";
  EXPECT_EQ(warnings, std::vector<std::string>{"settings file " + path + ": unknown key colour"});
}

TEST(ParseSettingsFile, RefusesMalformedValues) {
  struct Case {
    std::string line;
    std::string want;  // the error after "settings file PATH: "
  };
  const std::string base = "must be an http:// or https:// address ending in \"/\"";
  // Each row is a one-line file with one bad value. URL keys must be http or https and end in "/",
  // and pay_notify_url need not end in "/". Id lengths are exact, and oauth_client_id may not be
  // empty. oauth_client_id and sales_phone must be quoted text even when they hold only digits.
  const std::vector<Case> cases = {
      {"site_api_url = \"http://h/api\"", "site_api_url " + base},
      {"site_connect_url = \"ftp://h/\"", "site_connect_url " + base},
      {"site_pay_url = \"\"", "site_pay_url " + base},
      {"app_home_url = \"127.0.0.1/\"", "app_home_url " + base},
      {"accesskey_id = \"" + kHex32.substr(1) + "\"",
       "accesskey_id must be 32 hexadecimal digits or empty"},
      {"accesskey_id = \"" + kHex32.substr(1) + "g\"",
       "accesskey_id must be 32 hexadecimal digits or empty"},
      {"accesskey_secret = \"" + kHex40 + "0\"",
       "accesskey_secret must be 40 hexadecimal digits or empty"},
      {"work_projectid = \"xyz\"", "work_projectid must be 32 hexadecimal digits or empty"},
      {"oauth_client_id = \"12345678901234567\"", "oauth_client_id must be 18 decimal digits"},
      {"oauth_client_id = \"12345678901234567a\"", "oauth_client_id must be 18 decimal digits"},
      {"oauth_client_id = \"\"", "oauth_client_id must be 18 decimal digits"},
      {"pay_notify_url = \"notify\"", "pay_notify_url must be an http:// or https:// address"},
      {"oauth_client_id = 123456789012345678", "oauth_client_id must be a quoted text value"},
      {"sales_phone = 4008001234", "sales_phone must be a quoted text value"},
  };
  for (const auto& c : cases) {
    testenv::TempDir dir;
    std::string path = dir / "s.toml";
    testenv::WriteFile(path, c.line + "\n");
    Settings s;
    std::string error;
    // The warnings pointer may be null here; the error must match exactly and stay on one line.
    EXPECT_FALSE(ParseSettingsFile(path, &s, &error, nullptr)) << c.line;
    EXPECT_EQ(error, "settings file " + path + ": " + c.want) << c.line;
    EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
  }
}

// A malformed secret must not be echoed: the expected messages name only the key and the rule.
TEST(ParseSettingsFile, SecretNeverInTheError) {
  testenv::TempDir dir;
  std::string path = dir / "s.toml";
  testenv::WriteFile(path, "accesskey_secret = \"not-hex-but-secret-text\"\n");
  Settings s;
  std::string error;
  EXPECT_FALSE(ParseSettingsFile(path, &s, &error, nullptr));
  EXPECT_THAT(error, Not(HasSubstr("secret-text")));
}

TEST(ParseSettingsFile, SyntaxErrorIsOneLine) {
  testenv::TempDir dir;
  std::string path = dir / "s.toml";
  testenv::WriteFile(path, "site_api_url = \"unterminated\n");
  Settings s;
  std::string error;
  EXPECT_FALSE(ParseSettingsFile(path, &s, &error, nullptr));
  EXPECT_THAT(error, HasSubstr("settings file " + path + ": "));
  EXPECT_THAT(error, HasSubstr("(line 1)"));
  EXPECT_EQ(error.find('\n'), std::string::npos);
}

// The rows show the lookup order. A non-empty "config" names the file, which must exist. Otherwise
// the file beside app-run-path is read if present, and source reports its path. Otherwise the
// defaults stay and source is empty.
TEST(LoadAppSettings, WhereTheFileIsRead) {
  testenv::TempDir dir;
  std::string run_path = dir.path() + "/";
  std::string beside = dir / "velmora.toml";
  std::string chosen = dir / "chosen.toml";
  testenv::WriteFile(chosen, "sales_phone = \"chosen\"\n");

  struct Case {
    const char* label;
    std::string config;  // AppConfig "config"
    bool beside_exists;
    bool want_ok;
    std::string want_source;
    std::string want_phone;
  };
  const std::vector<Case> cases = {
      {"defaults", "", false, true, "", Settings().sales_phone},
      {"beside the run path", "", true, true, beside, "beside"},
      {"the config parameter wins", chosen, true, true, chosen, "chosen"},
      {"a named file must exist", dir / "absent.toml", false, false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The file beside the run path is removed before each row and rewritten only when the row
    // wants it, and SetAppSettings(Settings()) drops the previous row's values, so the rows stay
    // independent.
    unlink(beside.c_str());
    if (c.beside_exists) testenv::WriteFile(beside, "sales_phone = \"beside\"\n");
    AppConfig()["app-run-path"] = run_path;
    AppConfig()["config"] = c.config;
    SetAppSettings(Settings());
    std::string error, source;
    bool ok = LoadAppSettings(&error, &source);
    EXPECT_EQ(ok, c.want_ok) << error;
    if (!ok) {
      // A missing named file gives the fixed "no such file" message after the configured path.
      EXPECT_EQ(error, "settings file " + c.config + ": no such file");
      continue;
    }
    EXPECT_EQ(source, c.want_source);
    EXPECT_EQ(AppSettings().sales_phone, c.want_phone);
  }
  AppConfig().clear();
}

}  // namespace
}  // namespace libs
