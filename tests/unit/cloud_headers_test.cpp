/*
 * Checks the signed header sets built for the payment and main API calls. Both read the
 * process-wide site config and app settings, which SetUp resets before each test. The payment
 * signature is recomputed here with OpenSSL's MD5 from the header values actually sent. This ties
 * getPayHeaderData and PayHeaderSign to one formula: MD5 of MD5(appid+key id),
 * MD5(timestamp+nonce) and the secret, as lowercase hex.
 */
#include "httpweb/cloud_headers.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <regex>
#include <set>

#include "httpweb/site_config.h"
#include "libs/settings.h"

namespace {

// MD5 computed here independently of the code under test.
std::string md5Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
  // Each byte becomes two lowercase hex digits, high nibble first, so the 16-byte MD5 gives 32
  // characters.
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string expectedSign(const httpweb::HeaderMap& h, const std::string& secret) {
  return md5Hex(md5Hex(h.at("x-appid") + h.at("x-accesskey-id")) +
                md5Hex(h.at("x-timestamp") + h.at("x-signnonce")) + secret);
}

int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

const std::string kKeyId = "0123456789abcdef0123456789abcdef";
const std::string kSecret = "fedcba9876543210fedcba9876543210fedcba98";

class CloudHeadersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both stores are process-wide, so values set by an earlier test would otherwise carry into
    // this one.
    httpweb::AppWebUIMain().AppSiteConfig.Reset();
    libs::SetAppSettings(libs::Settings{});
  }
  httpweb::SiteConfig& site() { return httpweb::AppWebUIMain().AppSiteConfig; }
};

TEST_F(CloudHeadersTest, PaySignatureMatchesTheSentValues) {
  struct Case {
    const char* label;
    bool set_appid;
    std::string appid;
    bool secret_in_map;  // else only in the settings
  };
  const Case cases[] = {
      {"client id as appid", true, "100000000000000001", true},
      {"appid with form characters", true, "a&b=c+d%", true},
      {"appid absent", false, "", true},
      {"appid empty", true, "", true},
      {"secret only in settings", true, "100000000000000001", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    site().Reset();
    libs::Settings settings;
    settings.accesskey_id = kKeyId;
    settings.accesskey_secret = kSecret;
    libs::SetAppSettings(settings);
    // "appid absent" and "appid empty" must both send an empty x-appid.
    if (c.set_appid) site().Set("appid", c.appid);
    site().Set("accesskey_id", kKeyId);
    if (c.secret_in_map) site().Set("accesskey_secret", kSecret);

    // The stamp must fall between two clock readings taken around the call, in whole seconds.
    const int64_t before = nowSeconds();
    httpweb::HeaderMap h = httpweb::getPayHeaderData();
    const int64_t after = nowSeconds();

    std::set<std::string> names;
    for (const auto& [name, value] : h) names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{"x-appid", "x-timestamp", "x-signnonce",
                                            "x-accesskey-id", "x-sign"}));
    EXPECT_EQ(h["x-appid"], c.appid);
    EXPECT_EQ(h["x-accesskey-id"], kKeyId);
    EXPECT_TRUE(std::regex_match(h["x-signnonce"], std::regex("[A-Za-z0-9]{32}")));
    // Ten digits with no leading zero means whole seconds since the epoch, not milliseconds.
    EXPECT_TRUE(std::regex_match(h["x-timestamp"], std::regex("[1-9][0-9]{9}")));
    const int64_t stamp = std::stoll(h["x-timestamp"]);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_TRUE(std::regex_match(h["x-sign"], std::regex("[0-9a-f]{32}")));
    EXPECT_EQ(h["x-sign"], expectedSign(h, kSecret));
    // The secret only enters the hash. No header may carry it, whether it came from the site
    // config or only from the settings.
    for (const auto& [name, value] : h) EXPECT_EQ(value.find(kSecret), std::string::npos) << name;
  }
}

TEST_F(CloudHeadersTest, EachPaySetHasItsOwnNonceAndSignature) {
  site().Set("appid", "100000000000000001");
  site().Set("accesskey_id", kKeyId);
  site().Set("accesskey_secret", kSecret);
  std::set<std::string> nonces;
  std::set<std::string> signs;
  for (int i = 0; i < 20; ++i) {
    httpweb::HeaderMap h = httpweb::getPayHeaderData();
    nonces.insert(h["x-signnonce"]);
    signs.insert(h["x-sign"]);
    EXPECT_EQ(h["x-sign"], expectedSign(h, kSecret));
  }
  // Twenty calls must give twenty distinct nonces, and so twenty distinct signatures even within
  // one second.
  EXPECT_EQ(nonces.size(), 20u);
  EXPECT_EQ(signs.size(), 20u);
}

TEST_F(CloudHeadersTest, SignatureChangesWithEachInput) {
  // The base case is checked against the formula directly, with short inputs whose concatenations
  // are easy to follow.
  const std::string base = httpweb::PayHeaderSign("a", "k", "1700000000", "n", kSecret);
  EXPECT_EQ(base, md5Hex(md5Hex("ak") + md5Hex("1700000000n") + kSecret));
  struct Case {
    const char* label;
    std::string appid, key_id, timestamp, nonce, secret;
  };
  // The last case leaves the plain concatenation "ak1700000000n" of all four inputs unchanged. It
  // must still change the result, because the pairs ("a","k1") and ("700000000","n") are hashed
  // separately.
  const Case cases[] = {
      {"appid", "b", "k", "1700000000", "n", kSecret},
      {"access-key id", "a", "j", "1700000000", "n", kSecret},
      {"timestamp", "a", "k", "1700000001", "n", kSecret},
      {"nonce", "a", "k", "1700000000", "m", kSecret},
      {"secret", "a", "k", "1700000000", "n", kSecret.substr(1) + "0"},
      {"a character moved from the timestamp pair to the id pair", "a", "k1", "700000000", "n",
       kSecret},
  };
  for (const Case& c : cases) {
    EXPECT_NE(httpweb::PayHeaderSign(c.appid, c.key_id, c.timestamp, c.nonce, c.secret), base)
        << c.label;
  }
}

TEST_F(CloudHeadersTest, MainApiSetCarriesTheCurrentTicket) {
  struct Case {
    const char* label;
    std::map<std::string, std::string> map;
    std::string appid, ticket;
  };
  const Case cases[] = {
      {"signed in",
       {{"appid", "100000000000000001"}, {"oauth_api_ticket", "T1ck3t"}},
       "100000000000000001",
       "T1ck3t"},
      {"nothing restored", {}, "", ""},
      {"placeholder ticket", {{"appid", "A"}, {"oauth_api_ticket", "abcd1234"}}, "A", "abcd1234"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    site().Reset();
    for (const auto& [k, v] : c.map) site().Set(k, v);
    httpweb::HeaderMap h = httpweb::getMainApiHeaderData();
    // The map must hold exactly these three entries. With nothing restored, both values are empty
    // rather than missing.
    EXPECT_EQ(h, (httpweb::HeaderMap{
                     {"x-mode", "api-ticket"}, {"x-appid", c.appid}, {"x-api-ticket", c.ticket}}));
  }
  // A ticket stored by a renewal is seen by the next set at once.
  site().Set("oauth_api_ticket", "renewed");
  EXPECT_EQ(httpweb::getMainApiHeaderData()["x-api-ticket"], "renewed");
}

}  // namespace
