// The console's one way out to the vendor's servers: one form-style POST.
//
// Returns the reply body and "" as the error on a 2xx reply; on every failure
// an empty body and one of the error texts:
//   "http Post err:<reason>"            the request could not be built or sent
//   "请求失败, HTTP状态码: <code reason>" a non-2xx status
//   "ReadAll err:<reason>"              the body could not be read
// Header names go out in canonical form (x-api-ticket -> X-Api-Ticket); no
// content type is declared. Each call uses a fresh connection and no proxy.
//
// Thread-safety: may be called from any thread; calls share nothing.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>

namespace utils {

struct HttpResult {
  std::string body;
  std::string error;  // empty on success
  bool ok() const { return error.empty(); }
};

HttpResult HttpSendPost(const std::string& post_url, std::string_view req_body,
                        const std::map<std::string, std::string>& headers);

// "x-api-ticket" -> "X-Api-Ticket".
std::string CanonicalHeaderName(std::string_view name);

// Time limits of HttpSendPost. Only tests shorten them, through this seam.
struct HttpLimits {
  std::chrono::milliseconds connect{30000};
  std::chrono::milliseconds deadline{120000};  // from connection, for everything
  std::chrono::milliseconds reply_head{120000};
};
void SetHttpLimitsForTesting(const HttpLimits& limits);

}  // namespace utils
