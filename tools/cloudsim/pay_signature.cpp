/*
 * Check refuses a header set in a fixed order, cheap field tests first and the MD5 comparison
 * against Expected last, then records the accepted nonce under mu_.
 */
#include "pay_signature.h"

#include "digest.h"

namespace cloudsim {

PaySignature::PaySignature(std::string client_id, std::string accesskey_id,
                           std::string accesskey_secret)
    : client_id_(std::move(client_id)),
      accesskey_id_(std::move(accesskey_id)),
      accesskey_secret_(std::move(accesskey_secret)) {}

std::string PaySignature::Expected(const SignedHeaders& h) const {
  return Md5Hex(Md5Hex(h.appid + h.accesskey_id) + Md5Hex(h.timestamp + h.nonce) +
                accesskey_secret_);
}

std::string PaySignature::Check(const SignedHeaders& h, int64_t now) {
  if (h.appid != client_id_) return "应用未授权";
  if (h.accesskey_id != accesskey_id_) return "AccessKey 不存在";
  // Only one to twelve digits pass, which keeps std::stoll from throwing or overflowing.
  if (h.timestamp.empty() || h.timestamp.size() > 12 ||
      h.timestamp.find_first_not_of("0123456789") != std::string::npos)
    return "请求时间戳无效";
  int64_t ts = std::stoll(h.timestamp);
  if (ts < now - kMaxSkew || ts > now + kMaxSkew) return "请求时间戳已过期，请校准系统时间";
  if (h.nonce.empty() || h.nonce.size() > 64) return "请求随机串无效";
  if (h.sign != Expected(h)) return "签名校验失败";
  std::lock_guard<std::mutex> lock(mu_);
  // Nonces seen more than 600 s ago are dropped, because a replay of one would fail the timestamp
  // window anyway: it needs ts >= now - 300, yet the first use had ts <= seen + 300.
  for (auto it = nonces_.begin(); it != nonces_.end();)
    it = it->second < now - 2 * kMaxSkew ? nonces_.erase(it) : std::next(it);
  if (!nonces_.emplace(h.nonce, now).second) return "请求已被使用，请勿重复提交";
  return "";
}

}  // namespace cloudsim
