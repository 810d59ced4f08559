// Digests and random texts of the stand-in. It computes them itself (OpenSSL)
// rather than through the console's helpers, so that a fault in the console's
// signing shows up as a refused request instead of agreeing with itself.
#pragma once

#include <string>
#include <string_view>

namespace cloudsim {

// 32 lowercase hexadecimal digits.
std::string Md5Hex(std::string_view data);
// 64 lowercase hexadecimal digits.
std::string Sha256Hex(std::string_view data);
// `bytes` random bytes as 2 * bytes lowercase hexadecimal digits.
std::string RandomHex(int bytes);
// `count` random decimal digits.
std::string RandomDigits(int count);

}  // namespace cloudsim
