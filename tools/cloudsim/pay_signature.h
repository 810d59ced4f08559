// Checks the signed header set that the console sends to the payment server:
// x-appid, x-timestamp, x-signnonce, x-accesskey-id and
// x-sign = MD5(MD5(appid + accesskey id) + MD5(timestamp + nonce) + secret).
// A timestamp more than 300 s off and a nonce seen before are refused.
//
// Thread-safe: the nonce memory has its own lock.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace cloudsim {

struct SignedHeaders {
  std::string appid;
  std::string timestamp;
  std::string nonce;
  std::string accesskey_id;
  std::string sign;
};

class PaySignature {
 public:
  static constexpr int64_t kMaxSkew = 300;

  PaySignature(std::string client_id, std::string accesskey_id, std::string accesskey_secret);
  // Empty when the headers are valid (and remembers the nonce); otherwise the
  // refusal message.
  std::string Check(const SignedHeaders& headers, int64_t now);
  // The signature the console must send for these values.
  std::string Expected(const SignedHeaders& headers) const;

 private:
  const std::string client_id_;
  const std::string accesskey_id_;
  const std::string accesskey_secret_;
  std::mutex mu_;
  std::map<std::string, int64_t> nonces_;  // nonce -> time seen; guarded by mu_
};

}  // namespace cloudsim
