/*
 * Turns values into text that stays inert in each output context. A byte table drives the HTML
 * escaper, two character classes and percent-encoding drive the address escapers, and one shared
 * routine writes script string bodies for both quoted strings and JSON values. Each function
 * appends to the caller's buffer and keeps no state of its own, so the calls need no order.
 */
#include "utils/tmpl/escapers.h"

#include <array>

namespace tmpl {

namespace {

constexpr char kHexLower[] = "0123456789abcdef";

// Replacement texts of the HTML escaper, indexed by byte; null for bytes
// that pass unchanged.
constexpr std::array<const char*, 256> makeHtmlTable() {
  // Value-initialised, so every byte not set below maps to null and HtmlEscape copies it
  // unchanged.
  std::array<const char*, 256> t{};
  t[0] = "\xEF\xBF\xBD";  // U+FFFD
  t['&'] = "&amp;";
  t['<'] = "&lt;";
  t['>'] = "&gt;";
  t['"'] = "&#34;";
  t['\''] = "&#39;";
  t['+'] = "&#43;";
  return t;
}
constexpr std::array<const char*, 256> kHtmlTable = makeHtmlTable();

bool isHex(char ch) {
  return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

bool isUnreserved(unsigned char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
         ch == '-' || ch == '.' || ch == '_' || ch == '~';
}

// Reserved characters an address keeps as they are when it is normalised.
// The apostrophe and parentheses are encoded although reserved, so that the
// result can stand in any attribute.
bool isKeptReserved(unsigned char ch) {
  switch (ch) {
    case '!':
    case '#':
    case '$':
    case '&':
    case '*':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
    case '[':
    case ']':
      return true;
    default:
      return false;
  }
}

// Writes the high nibble, then the low one, in lowercase hex; the byte 0xC3, for example, becomes
// "%c3".
void percentEncode(unsigned char ch, std::string* out) {
  out->push_back('%');
  out->push_back(kHexLower[ch >> 4]);
  out->push_back(kHexLower[ch & 15]);
}

void unicodeEscape(unsigned int code, std::string* out) {
  out->append("\\u");
  for (int shift = 12; shift >= 0; shift -= 4) out->push_back(kHexLower[(code >> shift) & 15]);
}

// The body of a string literal. In JSON form the apostrophe becomes \u0027
// (JSON knows no \'); otherwise \'.
void jsStringBody(std::string_view s, bool json_form, std::string* out) {
  // Works byte by byte: the bytes of multi-byte UTF-8 characters pass through unchanged, apart
  // from the three-byte line and paragraph separators handled below.
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char ch = static_cast<unsigned char>(s[i]);
    switch (ch) {
      case '\\':
        out->append("\\\\");
        continue;
      case '"':
        out->append("\\\"");
        continue;
      case '\'':
        json_form ? out->append("\\u0027") : out->append("\\'");
        continue;
      case '/':
        out->append("\\/");
        continue;
      case '\n':
        out->append("\\n");
        continue;
      case '\r':
        out->append("\\r");
        continue;
      case '\t':
        out->append("\\t");
        continue;
      case '<':
      case '>':
      case '&':
      case '+':
      case '`':
        unicodeEscape(ch, out);
        continue;
      default:
        break;
    }
    if (ch < 0x20) {
      unicodeEscape(ch, out);
    } else if (ch == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      // U+2028 and U+2029 end a line in older script engines.
      unicodeEscape(static_cast<unsigned char>(s[i + 2]) == 0xA8 ? 0x2028 : 0x2029, out);
      // Skips the two continuation bytes the escape above already stands for.
      i += 2;
    } else {
      out->push_back(static_cast<char>(ch));
    }
  }
}

// Writes a value recursively as JSON; strings and object keys go through jsStringBody in JSON
// form, and object members come out in the order the library iterates them.
void jsonValue(const utils::Json& v, std::string* out) {
  switch (v.type()) {
    case utils::Json::value_t::string:
      out->push_back('"');
      jsStringBody(v.get_ref<const std::string&>(), true, out);
      out->push_back('"');
      return;
    case utils::Json::value_t::object: {
      out->push_back('{');
      bool first = true;
      for (const auto& [key, item] : v.items()) {
        if (!first) out->push_back(',');
        first = false;
        out->push_back('"');
        jsStringBody(key, true, out);
        out->append("\":");
        jsonValue(item, out);
      }
      out->push_back('}');
      return;
    }
    case utils::Json::value_t::array: {
      out->push_back('[');
      bool first = true;
      for (const auto& item : v) {
        if (!first) out->push_back(',');
        first = false;
        jsonValue(item, out);
      }
      out->push_back(']');
      return;
    }
    default:
      out->append(v.dump());
      return;  // numbers, booleans, null
  }
}

}  // namespace

// `written` marks the start of the bytes not yet copied, so each run of unchanged bytes is
// appended in one call; "a<b" appends "a", then "&lt;", then the tail "b".
void HtmlEscape(std::string_view s, std::string* out) {
  size_t written = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char* repl = kHtmlTable[static_cast<unsigned char>(s[i])];
    if (repl == nullptr) continue;
    out->append(s.data() + written, i - written);
    out->append(repl);
    written = i + 1;
  }
  out->append(s.data() + written, s.size() - written);
}

// The scheme is the text before the first colon; "JavaScript:x" lowers to "javascript" and is
// refused, while "/a:b" has a '/' before its colon and counts as having no scheme.
bool IsSafeUrl(std::string_view s) {
  size_t colon = s.find(':');
  if (colon == std::string_view::npos) return true;
  std::string_view scheme = s.substr(0, colon);
  if (scheme.find('/') != std::string_view::npos) return true;  // a colon in the path
  std::string lower(scheme);
  for (char& ch : lower) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
  }
  return lower == "http" || lower == "https" || lower == "mailto";
}

void UrlNormalize(std::string_view s, std::string* out) {
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char ch = static_cast<unsigned char>(s[i]);
    if (isUnreserved(ch) || isKeptReserved(ch)) {
      out->push_back(static_cast<char>(ch));
    } else if (ch == '%' && i + 2 < s.size() && isHex(s[i + 1]) && isHex(s[i + 2])) {
      // Only the '%' is written here; the two hex digits are letters or digits, so the next
      // iterations keep them unchanged.
      out->push_back('%');  // an escape already made stays as it is
    } else {
      percentEncode(ch, out);
    }
  }
}

// Unlike UrlNormalize, this also encodes reserved characters, so an '&' or '=' in a value reaches
// the query as %26 or %3d rather than as a separator.
void UrlQueryEscape(std::string_view s, std::string* out) {
  for (unsigned char ch : s) {
    if (isUnreserved(ch)) {
      out->push_back(static_cast<char>(ch));
    } else {
      percentEncode(ch, out);
    }
  }
}

void JsStringEscape(std::string_view s, std::string* out) {
  jsStringBody(s, false, out);
}

void JsValueEscape(const utils::Json* value, std::string* out) {
  if (value == nullptr) {
    out->append("\"\"");
    return;
  }
  // Strings, objects and arrays carry their own delimiters; only the bare kinds get the
  // surrounding blanks.
  const bool bare = !value->is_string() && !value->is_object() && !value->is_array();
  if (bare) out->push_back(' ');
  jsonValue(*value, out);
  if (bare) out->push_back(' ');
}

}  // namespace tmpl
