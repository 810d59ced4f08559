/*
 * Wraps OpenSSL's one-shot EVP_Digest for MD5 and SHA-256, and RAND_bytes for random output,
 * turning each result into lowercase hexadecimal through toHex.
 */
#include "digest.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <vector>

namespace cloudsim {
namespace {

std::string toHex(const unsigned char* data, size_t size) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    // Writes the high nibble first, so the byte 0xA3 becomes "a3".
    out.push_back(kHex[data[i] >> 4]);
    out.push_back(kHex[data[i] & 15]);
  }
  return out;
}

std::string digestHex(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), out, &size, md, nullptr);
  return toHex(out, size);
}

}  // namespace

std::string Md5Hex(std::string_view data) {
  return digestHex(EVP_md5(), data);
}

std::string Sha256Hex(std::string_view data) {
  return digestHex(EVP_sha256(), data);
}

std::string RandomHex(int bytes) {
  // A count of zero or less returns an empty string without calling OpenSSL.
  if (bytes <= 0) return "";
  std::vector<unsigned char> buf(static_cast<size_t>(bytes));
  RAND_bytes(buf.data(), bytes);
  return toHex(buf.data(), buf.size());
}

std::string RandomDigits(int count) {
  if (count <= 0) return "";
  std::vector<unsigned char> buf(static_cast<size_t>(count));
  RAND_bytes(buf.data(), count);
  std::string out;
  // Each random byte becomes one digit through b % 10, so count bytes give count digits.
  for (unsigned char b : buf) out.push_back(static_cast<char>('0' + b % 10));
  return out;
}

}  // namespace cloudsim
