/*
 * Builds the pieces of a log line: level tags with optional ANSI colour, the local time stamp, and
 * Go-style quoted strings. GoQuote walks the text one UTF-8 sequence at a time through decodeUtf8.
 * It escapes invalid bytes, control characters and a few invisible code points, and copies
 * everything else as its original bytes.
 */
#include "utils/log_format.h"

#include <cstdio>

namespace utils {
namespace {

// Any level other than error and warning shows as "[I]".
const char* levelTag(LogLevel level) {
  switch (level) {
    case LogLevel::kError:
      return "[E]";
    case LogLevel::kWarning:
      return "[W]";
    case LogLevel::kInfo:
      break;
  }
  return "[I]";
}

// ANSI select-graphic-rendition codes for bold red, bold yellow and bold blue.
const char* levelColour(LogLevel level) {
  switch (level) {
    case LogLevel::kError:
      return "1;31";
    case LogLevel::kWarning:
      return "1;33";
    case LogLevel::kInfo:
      break;
  }
  return "1;34";
}

void appendHex(std::string* out, const char* prefix, unsigned value, int digits) {
  static const char kHex[] = "0123456789abcdef";
  out->append(prefix);
  // Writes the most significant digit first, in lower case: value 0x1b with 2 digits and prefix
  // "\x" gives "\x1b".
  for (int i = digits - 1; i >= 0; --i) out->push_back(kHex[(value >> (4 * i)) & 0xf]);
}

// Decodes one UTF-8 sequence at text[i]; returns its length, or 0 when the
// bytes there do not form a valid sequence.
size_t decodeUtf8(std::string_view text, size_t i, unsigned* rune) {
  auto b = static_cast<unsigned char>(text[i]);
  // The lead byte gives the length: below 0x80 is one byte, 110xxxxx two, 1110xxxx three and
  // 11110xxx four. A continuation byte or 0xf8 and above gives 0, as does a sequence cut off by
  // the end of the text.
  size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xe ? 3 : (b >> 3) == 0x1e ? 4 : 0;
  if (len == 0 || i + len > text.size()) return 0;
  if (len == 1) {
    *rune = b;
    return 1;
  }
  // 0x7f >> len keeps the payload bits of the lead byte: 0x1f for two bytes, 0x0f for three and
  // 0x07 for four.
  unsigned r = b & (0x7f >> len);
  for (size_t k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(text[i + k]);
    if ((c & 0xc0) != 0x80) return 0;
    r = (r << 6) | (c & 0x3f);
  }
  static const unsigned kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  // Overlong forms count as invalid, e.g. C0 80 decodes to 0, below the two-byte minimum 0x80. So
  // do values above U+10FFFF and surrogates.
  if (r < kMin[len] || r > 0x10ffff || (r >= 0xd800 && r <= 0xdfff)) return 0;
  *rune = r;
  return len;
}

}  // namespace

std::string GoQuote(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    unsigned rune = 0;
    size_t len = decodeUtf8(text, i, &rune);
    // An invalid byte is escaped alone and decoding restarts at the next byte, so one bad byte
    // does not swallow the valid text after it.
    if (len == 0) {
      appendHex(&out, "\\x", static_cast<unsigned char>(text[i]), 2);
      ++i;
      continue;
    }
    switch (rune) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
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
      case '\v':
        out += "\\v";
        break;
      default:
        if (rune < 0x20 || rune == 0x7f) {
          appendHex(&out, "\\x", rune, 2);
        } else if ((rune >= 0x80 && rune < 0xa0) || rune == 0xad || rune == 0xfeff) {
          appendHex(&out, "\\u", rune, 4);
        } else {
          // Printable text keeps its original bytes.
          out.append(text.substr(i, len));
        }
    }
    i += len;
  }
  out += "\"";
  return out;
}

std::string LogTimeStamp(const timespec& when) {
  tm local{};
  localtime_r(&when.tv_sec, &local);
  char buf[64];
  snprintf(buf, sizeof(buf), "%04d/%02d/%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
           local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
           static_cast<int>(when.tv_nsec / 1000000));
  return buf;
}

std::string BuildLogLine(const LogLineParts& parts) {
  std::string line;
  line.reserve(parts.time_stamp.size() + parts.text.size() + 48);
  line.append(parts.time_stamp).push_back(' ');
  if (parts.colour) {
    line.append("\x1b[").append(levelColour(parts.level)).append("m");
    line.append(levelTag(parts.level)).append("\x1b[0m");
  } else {
    line.append(levelTag(parts.level));
  }
  line.push_back(' ');
  // Two blanks always come before the text: "[I]  msg" without a position and "[I] [main.cpp:42]
  // msg" with one.
  if (!parts.position.empty()) line.append("[").append(parts.position).append("] ");
  line.push_back(' ');
  line.append(parts.text).push_back('\n');
  return line;
}

}  // namespace utils
