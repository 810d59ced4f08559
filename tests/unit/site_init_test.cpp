/*
 * Tests the shared site state in AppWebUIMain().AppSiteConfig, a process-wide store of JSON
 * values. The tests cover restoring a saved sign-in record with retCacheAuthData, wiping the
 * session with userLogout, filling the start-up keys with BuildSiteConfig, and the store's own
 * locking in WriteAndCopy, SetMany and GetTexts. The record lives under the "oauth_vkey" cache key
 * as fields separated by "&". SiteSession points the app cache at a fresh directory and resets the
 * store before each test, because both are global and would otherwise carry values between tests.
 */
#include "httpweb/site_init.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "httpweb/site_config.h"
#include "libs/app_config.h"
#include "libs/settings.h"
#include "support/test_env.h"

namespace {

using utils::Json;

httpweb::SiteConfig& site() {
  return httpweb::AppWebUIMain().AppSiteConfig;
}

// True only for exactly size characters that are all letters or digits; used to recognise the
// random values the code draws.
bool isAlnumText(const std::string& s, size_t size) {
  return s.size() == size &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

class SiteSession : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cache is redirected before any record is saved, and Reset empties the store so that no
    // key survives from an earlier test.
    libs::ResetAppCache(dir_.path());
    site().Reset();
  }
  std::string recordPath() const { return dir_ / "oauth_vkey.dat"; }
  void saveRecord(const std::string& value) {
    ASSERT_EQ(libs::AppCache().Set("oauth_vkey", value, 0), "");
  }

  testenv::TempDir dir_;
};

// The three fields become appid, openid and oauth_consumer_key. With no ticket present, an
// 8-character alphanumeric placeholder is generated, and no expiry is set.
TEST_F(SiteSession, RestoresAThreeFieldRecord) {
  saveRecord("A&O&K");
  EXPECT_TRUE(httpweb::retCacheAuthData());
  EXPECT_EQ(site().GetText("appid"), "A");
  EXPECT_EQ(site().GetText("openid"), "O");
  EXPECT_EQ(site().GetText("oauth_consumer_key"), "K");
  EXPECT_TRUE(isAlnumText(site().GetText("oauth_api_ticket"), 8))
      << site().GetText("oauth_api_ticket");
  EXPECT_TRUE(site().Get("oauth_expires_time").is_null());
}

TEST_F(SiteSession, RecordFieldsAndUnusableRecords) {
  struct Case {
    std::string label;
    std::string raw_file;  // written as the file itself when set
    std::string record;    // saved through the cache otherwise
    bool restored;
    std::string appid, openid, key;
  };
  // A record needs at least three fields; extra fields are ignored and empty ones still count. The
  // two raw-file rows bypass the cache: one file is shorter than its header, the other is labelled
  // expired. Each unusable row must leave every key null.
  const std::vector<Case> cases = {
      {"extra fields ignored", "", "A&O&K&X", true, "A", "O", "K"},
      {"empty fields are still fields", "", "&&", true, "", "", ""},
      {"two fields", "", "A&O", false, "", "", ""},
      {"empty record", "", "", false, "", "", ""},
      {"file shorter than its header", "12345", "", false, "", "", ""},
      {"expired record", "0000000001\nA&O&K", "", false, "", "", ""},
  };
  for (const auto& c : cases) {
    // Reset for each row, so that a row which restores keys cannot make a later failing row's null
    // checks fail.
    site().Reset();
    if (!c.raw_file.empty()) {
      testenv::WriteFile(recordPath(), c.raw_file);
    } else {
      saveRecord(c.record);
    }
    EXPECT_EQ(httpweb::retCacheAuthData(), c.restored) << c.label;
    if (c.restored) {
      EXPECT_EQ(site().GetText("appid"), c.appid) << c.label;
      EXPECT_EQ(site().GetText("openid"), c.openid) << c.label;
      EXPECT_EQ(site().GetText("oauth_consumer_key"), c.key) << c.label;
    } else {
      for (const char* key : {"appid", "openid", "oauth_consumer_key", "oauth_api_ticket"}) {
        EXPECT_TRUE(site().Get(key).is_null()) << c.label << " " << key;
      }
    }
  }
}

// With no record file, retCacheAuthData returns false and leaves the existing keys untouched.
TEST_F(SiteSession, MissingRecordRestoresNothing) {
  ASSERT_FALSE(testenv::FileExists(recordPath()));
  site().Set("appid", "kept");
  EXPECT_FALSE(httpweb::retCacheAuthData());
  EXPECT_EQ(site().GetText("appid"), "kept");
}

// A ticket that is already set is kept; only an empty one is replaced by the placeholder.
TEST_F(SiteSession, PlaceholderOnlyReplacesAnEmptyTicket) {
  saveRecord("A&O&K");
  site().Set("oauth_api_ticket", "real-ticket");
  ASSERT_TRUE(httpweb::retCacheAuthData());
  EXPECT_EQ(site().GetText("oauth_api_ticket"), "real-ticket");

  site().Set("oauth_api_ticket", "");
  ASSERT_TRUE(httpweb::retCacheAuthData());
  EXPECT_TRUE(isAlnumText(site().GetText("oauth_api_ticket"), 8));
}

// userLogout deletes the record and keeps appid. It replaces openid, the consumer key and the
// ticket with three distinct 32-character alphanumeric values and sets the expiry to "0", so a
// later restore finds nothing.
TEST_F(SiteSession, LogoutRemovesTheRecordAndRandomisesTheSession) {
  saveRecord("A&O&K");
  ASSERT_TRUE(httpweb::retCacheAuthData());
  site().Set("oauth_expires_time", "1999999999");
  const std::string old_ticket = site().GetText("oauth_api_ticket");

  httpweb::userLogout();

  EXPECT_FALSE(testenv::FileExists(recordPath()));
  EXPECT_EQ(site().GetText("appid"), "A");
  const std::vector<std::pair<std::string, std::string>> randomised = {
      {"openid", "O"}, {"oauth_consumer_key", "K"}, {"oauth_api_ticket", old_ticket}};
  std::set<std::string> values;
  for (const auto& [key, before] : randomised) {
    const std::string now = site().GetText(key);
    EXPECT_TRUE(isAlnumText(now, 32)) << key << ": " << now;
    EXPECT_NE(now, before) << key;
    values.insert(now);
  }
  EXPECT_EQ(values.size(), 3u) << "three separate draws";
  EXPECT_EQ(site().GetText("oauth_expires_time"), "0");
  EXPECT_FALSE(httpweb::retCacheAuthData()) << "a later restore finds no record";
}

// Without a prior record, logout still randomises openid and zeroes the expiry, but it creates no
// appid.
TEST_F(SiteSession, LogoutWithoutARecordStillRandomises) {
  httpweb::userLogout();
  EXPECT_TRUE(isAlnumText(site().GetText("openid"), 32));
  EXPECT_EQ(site().GetText("oauth_expires_time"), "0");
  EXPECT_TRUE(site().Get("appid").is_null());
}

TEST(BuildSiteConfig, SetsTheStartUpKeys) {
  libs::Settings settings;
  settings.site_api_url = "http://api.test/";
  settings.site_connect_url = "http://account.test/";
  settings.site_pay_url = "http://pay.test/";
  settings.app_home_url = "http://home.test/";
  settings.accesskey_id = std::string(32, 'a');
  settings.accesskey_secret = std::string(40, 'b');
  settings.work_projectid = std::string(32, 'c');
  libs::SetAppSettings(settings);
  libs::AppConfig()["app-run-path"] = "/opt/velmora/";
  libs::AppConfig()["app-log-path"] = "/opt/velmora/runtime/VelmoraWebUI.log";
  libs::AppEappMain().WebMaiPort = "19778";
  site().Set("left_over", "from an earlier run");

  httpweb::BuildSiteConfig();

  const std::vector<std::pair<std::string, std::string>> expected = {
      {"title", "Velmora - 管理控制台"},
      {"site_title", "Velmora - 管理控制台"},
      {"app_run_path", "/opt/velmora/"},
      {"app_log_path", "/opt/velmora/runtime/VelmoraWebUI.log"},
      {"app_name", "/opt/velmora/"},
      {"app_main_api_url", "http://127.0.0.1:19778"},
      {"site_api_url", settings.site_api_url},
      {"site_connect_url", settings.site_connect_url},
      {"site_pay_url", settings.site_pay_url},
      {"app_home_url", settings.app_home_url},
      {"accesskey_id", settings.accesskey_id},
      {"accesskey_secret", settings.accesskey_secret},
      {"work_projectid", settings.work_projectid},
      {"app_run_goos", "linux"},
  };
  // WriteAndCopy with an empty callback returns a copy of the whole map, which is used here to
  // count the keys.
  const Json copy = site().WriteAndCopy({});
  EXPECT_EQ(copy.size(), expected.size()) << copy.dump();
  for (const auto& [key, value] : expected) EXPECT_EQ(site().GetText(key), value) << key;
}

// Each render writes its own page keys inside WriteAndCopy and must get back a copy holding
// exactly those values while another thread keeps reading. A mismatch would mean another render's
// write landed between the update and the copy.
TEST(SiteConfig, ConcurrentRendersEachSeeTheirOwnPageKeys) {
  site().Reset();
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  std::atomic<int> mismatches{0};
  std::atomic<bool> stop_readers{false};
  std::thread reader([&] {
    while (!stop_readers) (void)site().GetText("view_menuid");
  });
  std::vector<std::thread> renders;
  for (int t = 0; t < kThreads; ++t) {
    renders.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        const std::string menu = std::to_string(t) + "-" + std::to_string(r);
        const Json copy = site().WriteAndCopy([&](Json& map) {
          map["view_menuid"] = menu;
          map["page_view_code"] = menu;
        });
        if (copy.value("view_menuid", "") != menu || copy.value("page_view_code", "") != menu) {
          ++mismatches;
        }
      }
    });
  }
  for (auto& th : renders) th.join();
  stop_readers = true;
  reader.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(SiteConfig, SetManyIsOneChangeForReaders) {
  site().Reset();
  site().SetMany({{"oauth_api_ticket", "t0"}, {"oauth_expires_time", "t0"}});
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      // One SetMany always gives both keys the same value, so a reader that sees them differ has
      // caught an update only half applied.
      const auto pair = site().GetTexts({"oauth_api_ticket", "oauth_expires_time"});
      if (pair[0] != pair[1]) ++torn;
    }
  });
  for (int i = 0; i < 2000; ++i) {
    const std::string v = "t" + std::to_string(i);
    site().SetMany({{"oauth_api_ticket", v}, {"oauth_expires_time", v}});
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

// GetText returns "" for an absent key, decimal text for a number and compact JSON for an object,
// with the object's keys in sorted order as the expected text shows.
TEST(SiteConfig, AbsentKeysReadAsEmptyText) {
  site().Reset();
  site().Set("spec_info", Json{{"b", 1}, {"a", "x"}});
  site().Set("n", 42);
  EXPECT_EQ(site().GetText("absent"), "");
  EXPECT_EQ(site().GetText("n"), "42");
  EXPECT_EQ(site().GetText("spec_info"), R"({"a":"x","b":1})");
}

}  // namespace
