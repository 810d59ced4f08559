// The payment server's check of the signed header set.
#include <gtest/gtest.h>

#include "../../tools/cloudsim/digest.cpp"
#include "../../tools/cloudsim/pay_signature.cpp"

namespace cloudsim {
namespace {

constexpr const char* kClient = "100000000000000001";
constexpr const char* kKeyId = "0123456789abcdef0123456789abcdef";
constexpr const char* kSecret = "0123456789abcdef0123456789abcdef01234567";
constexpr int64_t kNow = 1700000000;

// Builds headers whose sign is the MD5 hex of three joined parts: the hash of appid plus key id,
// the hash of timestamp plus nonce, and the given secret. The brace list fills appid, timestamp,
// nonce, key id and an empty sign, in that order.
SignedHeaders signedBy(const std::string& secret, int64_t timestamp, const std::string& nonce) {
  SignedHeaders h{kClient, std::to_string(timestamp), nonce, kKeyId, ""};
  h.sign = Md5Hex(Md5Hex(h.appid + h.accesskey_id) + Md5Hex(h.timestamp + h.nonce) + secret);
  return h;
}

// One checker runs all cases in array order and remembers accepted nonces, so "reused nonce" fails
// only because "valid" used n1 first. An offset of 300 seconds passes and 301 fails, in either
// direction.
TEST(PaySignatureTest, RefusesEachBrokenPart) {
  struct Case {
    const char* label;
    SignedHeaders headers;
    const char* error;
  } cases[] = {
      {"valid", signedBy(kSecret, kNow, "n1"), ""},
      {"edge of skew", signedBy(kSecret, kNow - 300, "n2"), ""},
      {"wrong secret", signedBy("x", kNow, "n3"), "签名校验失败"},
      {"stale", signedBy(kSecret, kNow - 301, "n4"), "请求时间戳已过期，请校准系统时间"},
      {"future", signedBy(kSecret, kNow + 301, "n5"), "请求时间戳已过期，请校准系统时间"},
      {"reused nonce", signedBy(kSecret, kNow, "n1"), "请求已被使用，请勿重复提交"},
      {"no timestamp", signedBy(kSecret, kNow, "n6"), "请求时间戳无效"},
      {"empty nonce", signedBy(kSecret, kNow, ""), "请求随机串无效"},
  };
  // Clearing the timestamp after signing also breaks the signature, yet the timestamp error is the
  // one expected, so that check is reported first. The key and app edits below rely on the same
  // ordering.
  cases[6].headers.timestamp = "";
  SignedHeaders wrong_key = signedBy(kSecret, kNow, "n7");
  wrong_key.accesskey_id = "ffffffffffffffffffffffffffffffff";
  SignedHeaders wrong_app = signedBy(kSecret, kNow, "n8");
  wrong_app.appid = "";

  PaySignature checker(kClient, kKeyId, kSecret);
  for (const auto& c : cases) EXPECT_EQ(checker.Check(c.headers, kNow), c.error) << c.label;
  EXPECT_EQ(checker.Check(wrong_key, kNow), "AccessKey 不存在");
  EXPECT_EQ(checker.Check(wrong_app, kNow), "应用未授权");
}

TEST(PaySignatureTest, EmptySecretSignsWithTheEmptyText) {
  PaySignature checker(kClient, kKeyId, "");
  EXPECT_EQ(checker.Check(signedBy("", kNow, "a"), kNow), "");
  EXPECT_EQ(checker.Check(signedBy(kSecret, kNow, "b"), kNow), "签名校验失败");
}

// A nonce is recorded only after its signature passes, so a refused request leaves it free for a
// correct retry.
TEST(PaySignatureTest, RefusedSignatureDoesNotUseUpTheNonce) {
  PaySignature checker(kClient, kKeyId, kSecret);
  EXPECT_EQ(checker.Check(signedBy("x", kNow, "same"), kNow), "签名校验失败");
  EXPECT_EQ(checker.Check(signedBy(kSecret, kNow, "same"), kNow), "");
}

}  // namespace
}  // namespace cloudsim
