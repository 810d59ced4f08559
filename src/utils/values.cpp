/*
 * Turns decoded JSON values into text, encodes them back to JSON, and looks up dotted paths in
 * JSON text; it also hashes, percent-encodes, trims, formats times and builds random texts.
 * Reading goes through JSONDecode, which makes every number a double. JSONGetValInterface then
 * walks the parsed tree one path part at a time, and JSONGetVal renders the value it finds:
 * numbers through floatValueText, everything else through GetInterfaceToString. Encoding is
 * appendJson recursing over the tree, with each string passed through appendJsonString, which
 * validates UTF-8 with utf8SequenceLength. The only shared state is the random generator, which
 * randomText locks for a whole string.
 */
#include "utils/values.h"

#include <openssl/evp.h>
#include <time.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <random>
#include <system_error>

namespace utils {
namespace {

// Shortest text that reads back as the same double, in the requested form.
std::string shortestDouble(double v, std::chars_format form) {
  std::array<char, 400> buf{};  // fixed form of 1e308 needs 309 digits
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, form);
  // When the buffer is too small, to_chars reports an error and the caller gets an empty string.
  if (res.ec != std::errc()) return {};
  return std::string(buf.data(), res.ptr);
}

// Decimal exponent of the shortest scientific form ("1.5e+07" -> 7).
int decimalExponent(const std::string& scientific) {
  auto pos = scientific.find('e');
  if (pos == std::string::npos) return 0;
  int exp = 0;
  const char* first = scientific.data() + pos + 1;
  // from_chars does not accept a leading '+', so it is stepped over: "1.5e+07" is parsed from
  // "07", giving 7.
  if (*first == '+') ++first;
  std::from_chars(first, scientific.data() + scientific.size(), exp);
  return exp;
}

// The float text used by JSONGetVal: exponent form below 1e-4 and from 1e6 on.
std::string floatValueText(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  std::string sci = shortestDouble(v, std::chars_format::scientific);
  // For example, 1234567.0 is "1.234567e+06" with exponent 6, so the scientific text is kept.
  // 0.00012 is "1.2e-04" with exponent -4, so the fixed "0.00012" is used.
  int exp = v == 0 ? 0 : decimalExponent(sci);
  if (exp < -4 || exp >= 6) return sci;
  return shortestDouble(v, std::chars_format::fixed);
}

// The float text of a JSON encoding: plain from 1e-6 up to 1e21, else the
// exponent form with the exponent's leading zero dropped ("1e-07" -> "1e-7").
std::string floatJsonText(double v) {
  if (!std::isfinite(v)) return "null";
  double abs = std::fabs(v);
  if (abs != 0 && (abs < 1e-6 || abs >= 1e21)) {
    std::string s = shortestDouble(v, std::chars_format::scientific);
    size_t n = s.size();
    // Scientific output has at least two exponent digits, so a one-digit negative exponent appears
    // as "e-0d" and its zero is removed. Positive exponents ("1e+21") and three-digit ones
    // ("1e-300") are left as they are.
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
    return s;
  }
  return shortestDouble(v, std::chars_format::fixed);
}

void appendHexEscape(std::string& out, unsigned code) {
  char buf[8];
  // Lowercase hex with four digits. Every code passed here is below 0x10000, so the six characters
  // plus the terminator fit in buf.
  std::snprintf(buf, sizeof buf, "\\u%04x", code);
  out += buf;
}

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not valid.
size_t utf8SequenceLength(std::string_view s, size_t i, uint32_t* code_point) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    *code_point = b0;
    return 1;
  }
  size_t len;
  uint32_t cp;
  uint32_t min;
  // The lead byte fixes the length and the smallest code point allowed for it. The minimum rejects
  // overlong forms: C0 80 decodes to 0, which is below 0x80. The caller must ensure i < s.size().
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    // Every byte after the lead byte must have the continuation form 10xxxxxx; each one adds six
    // bits to cp.
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Also rejects values above U+10FFFF and UTF-16 surrogate values, even when their bytes are well
  // formed.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  *code_point = cp;
  return len;
}

// A JSON string in the conventional web-safe form: "<", ">", "&", U+2028 and
// U+2029 escaped, invalid UTF-8 replaced by U+FFFD.
void appendJsonString(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    size_t len = utf8SequenceLength(s, i, &cp);
    // Only the one bad byte is replaced and skipped, so the bytes that follow are tried again as
    // the start of a new sequence.
    if (len == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '<':
      case '>':
      case '&':
      case 0x2028:
      case 0x2029:
        appendHexEscape(out, cp);
        break;
      default:
        if (cp < 0x20)
          appendHexEscape(out, cp);
        else
          out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
}

void appendJson(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      out += "null";
      break;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      break;
    case Json::value_t::number_integer:
      out += std::to_string(v.get<int64_t>());
      break;
    case Json::value_t::number_unsigned:
      out += std::to_string(v.get<uint64_t>());
      break;
    case Json::value_t::number_float:
      out += floatJsonText(v.get<double>());
      break;
    case Json::value_t::string:
      appendJsonString(out, v.get_ref<const std::string&>());
      break;
    case Json::value_t::binary: {
      const auto& bytes = v.get_binary();
      // Binary content is written as a JSON string through the same UTF-8 check, so bytes that are
      // not UTF-8 become U+FFFD.
      appendJsonString(out,
                       std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      break;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ',';
        first = false;
        appendJson(out, item);
      }
      out += ']';
      break;
    }
    case Json::value_t::object: {
      // The object type is an ordered map, so members come out sorted by name.
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.items()) {
        if (!first) out += ',';
        first = false;
        appendJsonString(out, key);
        out += ':';
        appendJson(out, item);
      }
      out += '}';
      break;
    }
  }
}

bool isIndexPart(std::string_view part, size_t* index) {
  // The shortest index is "[0]". from_chars into an unsigned type rejects "[-1]", and the
  // end-pointer test rejects trailing text such as "[1x]".
  if (part.size() < 3 || part.front() != '[' || part.back() != ']') return false;
  std::string_view digits = part.substr(1, part.size() - 2);
  auto res = std::from_chars(digits.data(), digits.data() + digits.size(), *index);
  return res.ec == std::errc() && res.ptr == digits.data() + digits.size();
}

// The process-wide generator behind the random texts.
std::mutex random_mutex;
std::mt19937_64 random_engine;

int64_t nowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Each character reseeds the generator with the clock plus its position, then
// takes the next non-negative 63-bit draw modulo the alphabet's size.
std::string randomText(int size, std::string_view alphabet) {
  if (size <= 0) return {};
  std::string out;
  out.reserve(static_cast<size_t>(size));
  // The lock is held for the whole string, so concurrent callers cannot interleave reseeds and
  // draws.
  std::lock_guard<std::mutex> lock(random_mutex);
  random_engine.seed(static_cast<uint64_t>(nowNanoseconds()));
  for (int i = 0; i < size; ++i) {
    random_engine.seed(static_cast<uint64_t>(nowNanoseconds() + i));
    // The shift leaves a non-negative 63-bit value. The modulo below assumes the alphabet is not
    // empty, which holds for both callers.
    uint64_t draw = random_engine() >> 1;
    out += alphabet[draw % alphabet.size()];
  }
  return out;
}

bool isUnicodeSpace(uint32_t cp) {
  switch (cp) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // U+2000 to U+200A is the run of fixed-width spaces.
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Start of the UTF-8 sequence that ends at s[end - 1].
size_t lastSequenceStart(std::string_view s, size_t end) {
  size_t start = end - 1;
  // Steps back over at most three continuation bytes, because a sequence is at most four bytes
  // long, and stops at index 0. The caller must ensure end > 0.
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
    --start;
  return start;
}

}  // namespace

std::string JSONEncode(const Json& value) {
  std::string out;
  appendJson(out, value);
  return out;
}

bool JSONDecode(std::string_view content, Json* out) {
  // Every number becomes a double, the one numeric kind of decoded replies.
  auto to_double = [](int /*depth*/, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::value && parsed.is_number()) parsed = parsed.get<double>();
    return true;
  };
  // With exceptions turned off, malformed text yields a discarded value instead of throwing.
  Json parsed = Json::parse(content.begin(), content.end(), to_double, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) {
    *out = Json();
    return false;
  }
  *out = std::move(parsed);
  return true;
}

std::string FloatText(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // The fixed form never has an exponent: 1e21 becomes 22 characters, and 1e-7 becomes
  // "0.0000001".
  return shortestDouble(v, std::chars_format::fixed);
}

std::string GetInterfaceToString(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return {};
    case Json::value_t::string:
      return value.get<std::string>();
    case Json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer:
      return std::to_string(value.get<int64_t>());
    case Json::value_t::number_unsigned:
      return std::to_string(value.get<uint64_t>());
    case Json::value_t::number_float:
      return FloatText(value.get<double>());
    case Json::value_t::binary: {
      const auto& bytes = value.get_binary();
      // Binary bytes are copied raw, with no UTF-8 check.
      return std::string(bytes.begin(), bytes.end());
    }
    case Json::value_t::array:
    case Json::value_t::object:
      return JSONEncode(value);
  }
  return {};
}

bool JSONGetValInterface(std::string_view content, std::string_view name, Json* out) {
  Json root;
  *out = Json();
  if (!JSONDecode(content, &root)) return false;
  const Json* current = &root;
  size_t start = 0;
  while (true) {
    // The path is split at every '.', so a key that contains a dot cannot be named. "a..b" looks
    // up the empty key between the dots.
    size_t dot = name.find('.', start);
    std::string_view part =
        name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    size_t index = 0;
    // For example, "list.[0].name" looks up "list" in an object, takes element 0 of the array,
    // then looks up "name".
    if (isIndexPart(part, &index)) {
      // An index applies to arrays only; on anything else it is passed over.
      if (current->is_array()) {
        // An out-of-range index is a missing path. On a non-array, the index step leaves current
        // unchanged.
        if (index >= current->size()) return false;
        current = &(*current)[index];
      }
    } else {
      if (!current->is_object()) return false;
      auto it = current->find(std::string(part));
      if (it == current->end()) return false;
      current = &*it;
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  *out = *current;
  return true;
}

bool JSONGetVal(std::string_view content, std::string_view name, std::string* out) {
  Json value;
  // Cleared first, so any failure leaves the text empty.
  out->clear();
  if (!JSONGetValInterface(content, name, &value)) return false;
  switch (value.type()) {
    case Json::value_t::null:
      *out = "<nil>";
      break;
    case Json::value_t::number_float:
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      *out = floatValueText(value.get<double>());
      break;
    default:
      *out = GetInterfaceToString(value);
  }
  return true;
}

std::string JSONGetVal(std::string_view content, std::string_view name) {
  std::string out;
  JSONGetVal(content, name, &out);
  return out;
}

std::string BytesCombine(std::initializer_list<std::string_view> parts) {
  size_t total = 0;
  // Sizes are summed first, so the output is allocated once.
  for (auto p : parts) total += p.size();
  std::string out;
  out.reserve(total);
  for (auto p : parts) out.append(p);
  return out;
}

std::string MD5(std::string_view v) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // A one-shot digest; if it fails, the result is an empty string, not 32 digits.
  if (EVP_Digest(v.data(), v.size(), digest, &len, EVP_md5(), nullptr) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    // High nibble first, then low nibble: 0xA7 becomes "a7".
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0F];
  }
  return out;
}

std::string CreateRandomString(int size) {
  return randomText(size, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890");
}

std::string CreateRandom(int size) {
  return randomText(size, "0123456789");
}

std::string GetTimeFormat(int64_t unix_seconds, std::string_view format) {
  // The default pattern is used for every key not matched below.
  const char* pattern = "%Y-%m-%d %H:%M:%S";
  if (format == "Y-m-d")
    pattern = "%Y-%m-%d";
  else if (format == "H:i:s")
    pattern = "%H:%M:%S";
  else if (format == "Y")
    pattern = "%Y";
  else if (format == "m")
    pattern = "%m";
  else if (format == "d")
    pattern = "%d";
  else if (format == "H")
    pattern = "%H";
  else if (format == "i")
    pattern = "%M";
  else if (format == "s")
    pattern = "%S";
  time_t t = static_cast<time_t>(unix_seconds);
  struct tm tm_local {};
  // localtime_r fills a caller-owned struct. It returns null for times it cannot represent, which
  // gives "".
  if (localtime_r(&t, &tm_local) == nullptr) return {};
  char buf[64];
  // strftime returns 0 when the result does not fit, so an overflow also gives "".
  size_t n = strftime(buf, sizeof buf, pattern, &tm_local);
  return std::string(buf, n);
}

std::string FormEncode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    // Only the unreserved characters pass through unchanged; a space becomes "%20", not "+".
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // Uppercase hex digits, high nibble first: a space is "%20" and 0xE9 is "%E9".
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string FormBody(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Every pair, even one with an empty name and value, adds at least "=", so '&' never comes
    // first.
    if (!out.empty()) out += '&';
    out += FormEncode(name);
    out += '=';
    out += FormEncode(value);
  }
  return out;
}

std::string TrimSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    uint32_t cp = 0;
    size_t len = utf8SequenceLength(s, begin, &cp);
    // An invalid byte ends trimming just as a non-space character does.
    if (len == 0 || !isUnicodeSpace(cp)) break;
    begin += len;
  }
  size_t end = s.size();
  while (end > begin) {
    size_t start = lastSequenceStart(s, end);
    // Stops when the sequence at the back would reach into what was trimmed from the front.
    if (start < begin) break;
    uint32_t cp = 0;
    size_t len = utf8SequenceLength(s, start, &cp);
    // The bytes from start to end must form exactly one valid sequence; a stray continuation byte
    // or a bad sequence ends trimming.
    if (len != end - start || !isUnicodeSpace(cp)) break;
    end = start;
  }
  return std::string(s.substr(begin, end - begin));
}

}  // namespace utils
