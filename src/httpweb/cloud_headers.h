// The two header sets that identify the console and the signed-in user to the
// vendor's servers. Each set is built afresh right before its request and
// handed to utils::HttpSendPost, which writes the names in canonical form
// (x-api-ticket goes out as X-Api-Ticket).
//
// Thread-safety: both functions read the site map under its lock, value by
// value, and may run concurrently with sign-in, sign-out and ticket renewal.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace httpweb {

using HeaderMap = std::map<std::string, std::string>;

// The signed set for the payment server: x-appid, x-timestamp, x-signnonce,
// x-accesskey-id and x-sign. The access-key secret only enters the digest.
HeaderMap getPayHeaderData();

// The ticket set for the cloud API server: x-mode "api-ticket", x-appid and
// x-api-ticket.
HeaderMap getMainApiHeaderData();

// The x-sign digest: MD5(MD5(appid + accesskey_id) + MD5(timestamp + nonce) + secret),
// each digest as 32 lowercase hexadecimal digits.
std::string PayHeaderSign(const std::string& appid, const std::string& accesskey_id,
                          const std::string& timestamp, const std::string& nonce,
                          const std::string& secret);

// The pay set for given values; getPayHeaderData fills them from the site map,
// the clock and a fresh nonce.
HeaderMap BuildPayHeaders(const std::string& appid, const std::string& accesskey_id,
                          int64_t unix_seconds, const std::string& nonce,
                          const std::string& secret);

}  // namespace httpweb
