/*
 * Tests httpweb::SessionStore, which keeps the session tokens of one account in a cache::Cache,
 * together with NewSessionToken and Sha256Hex, which supply and digest those tokens. Add records a
 * token for an account, Valid checks a token, Owner names the account, and Clear drops everything,
 * including the record file. Each test builds a cache over a fresh TempDir and then a store over
 * that cache, so a second store over the same directory sees what the first one saved.
 */
#include "httpweb/session_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <vector>

#include "support/test_env.h"
#include "utils/cache/cache.h"

namespace {

// File the cache keeps for the "console_session" key; the tests read it and stat it directly.
std::string recordPath(const testenv::TempDir& dir) {
  return dir / "console_session.dat";
}

// Fifty draws must each be at least 32 hex digits long, and all fifty must differ.
TEST(SessionStoreTest, TokensAreLongRandomHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string token = httpweb::NewSessionToken();
    ASSERT_GE(token.size(), 32u);  // at least 128 bits
    for (char c : token) ASSERT_TRUE(std::isxdigit(static_cast<unsigned char>(c))) << token;
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(SessionStoreTest, AccountRulesDecideWhichTokensStayValid) {
  testenv::TempDir dir;
  cache::Cache cache(dir.path());
  httpweb::SessionStore store(&cache);

  std::vector<std::string> alice;
  // Adding two more than kMaxSessions tokens for one account pushes out the two oldest, so only
  // indexes 0 and 1 become invalid.
  for (size_t i = 0; i < httpweb::SessionStore::kMaxSessions + 2; ++i) {
    alice.push_back(httpweb::NewSessionToken());
    store.Add("alice", alice.back());
  }
  // The newest eight of one account stay; the oldest drop out.
  for (size_t i = 0; i < alice.size(); ++i) {
    EXPECT_EQ(store.Valid(alice[i]), i >= 2) << "token " << i;
  }
  EXPECT_FALSE(store.Valid(""));
  EXPECT_FALSE(store.Valid(httpweb::NewSessionToken()));
  EXPECT_FALSE(store.Valid(httpweb::Sha256Hex(alice.back())));  // the stored digest is no token

  // Another account's sign-in replaces every session of the first.
  const std::string bob = httpweb::NewSessionToken();
  store.Add("bob", bob);
  EXPECT_TRUE(store.Valid(bob));
  for (const std::string& t : alice) EXPECT_FALSE(store.Valid(t));
  EXPECT_EQ(store.Owner(), "bob");

  store.Clear();
  EXPECT_FALSE(store.Valid(bob));
  EXPECT_FALSE(testenv::FileExists(recordPath(dir)));
}

TEST(SessionStoreTest, RecordKeepsOnlyDigestsAndSurvivesARestart) {
  testenv::TempDir dir;
  std::vector<std::string> tokens;
  {
    cache::Cache cache(dir.path());
    httpweb::SessionStore store(&cache);
    for (int i = 0; i < 3; ++i) {
      tokens.push_back(httpweb::NewSessionToken());
      store.Add("alice", tokens.back());
    }
  }
  const std::string record = testenv::ReadFile(recordPath(dir));
  for (const std::string& t : tokens) {
    EXPECT_EQ(record.find(t), std::string::npos);
    EXPECT_NE(record.find(httpweb::Sha256Hex(t)), std::string::npos);
  }
  struct stat st {};
  ASSERT_EQ(::stat(recordPath(dir).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  cache::Cache cache(dir.path());
  httpweb::SessionStore restarted(&cache);
  for (const std::string& t : tokens) EXPECT_TRUE(restarted.Valid(t));
  EXPECT_EQ(restarted.Owner(), "alice");
  // The same account keeps adding to the restored set.
  const std::string more = httpweb::NewSessionToken();
  restarted.Add("alice", more);
  EXPECT_TRUE(restarted.Valid(more));
  EXPECT_TRUE(restarted.Valid(tokens.front()));
}

TEST(SessionStoreTest, DamagedRecordsRestoreNothing) {
  const std::string token = httpweb::NewSessionToken();
  const std::string digest = httpweb::Sha256Hex(token);
  struct Case {
    const char* label;
    std::string value;
  };
  // Each damaged value is saved under the store's key before the store is built. Then neither the
  // real token nor an arbitrary 64-digit hex string may be valid. The rows cover text that is not
  // JSON, a bare array, a digest one character short, and upper-case hex.
  const Case cases[] = {
      {"not JSON", "openid&" + digest},
      {"array", "[\"" + digest + "\"]"},
      {"digest of the wrong form", R"({"openid":"a","digests":[")" + digest.substr(1) + "\"]}"},
      {"digest in upper case",
       R"({"openid":"a","digests":[")" + std::string(digest.size(), 'A') + "\"]}"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testenv::TempDir dir;
    cache::Cache cache(dir.path());
    ASSERT_EQ(cache.Set("console_session", c.value, 0), "");
    httpweb::SessionStore store(&cache);
    EXPECT_FALSE(store.Valid(token));
    EXPECT_FALSE(store.Valid(std::string(64, 'a')));
  }
  // The well-formed record of the same digest is accepted (the table above
  // fails for its damage, not for the digest).
  testenv::TempDir dir;
  cache::Cache cache(dir.path());
  ASSERT_EQ(cache.Set("console_session", R"({"openid":"a","digests":[")" + digest + "\"]}", 0), "");
  httpweb::SessionStore store(&cache);
  EXPECT_TRUE(store.Valid(token));
}

}  // namespace
