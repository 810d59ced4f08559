/*
 * Parses URL-encoded bodies and query strings into ordered pairs and then into a Fields map, and
 * supplies the encoding and escaping helpers the routes use. ParseFields feeds the body's pairs
 * into the map before the query's pairs. Because map emplace keeps an existing key, the earliest
 * value of each name wins.
 */
#include "form.h"

namespace cloudsim {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < in.size() && hexValue(in[i + 1]) >= 0 &&
               hexValue(in[i + 2]) >= 0) {
      // Decodes only when two hex digits follow the '%': "%20" becomes a blank, while "%zz" or a
      // trailing "%4" is copied through unchanged.
      out.push_back(static_cast<char>(hexValue(in[i + 1]) * 16 + hexValue(in[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

FormPairs ParseFormPairs(std::string_view body) {
  FormPairs pairs;
  size_t pos = 0;
  // Using <= lets the last segment, the text after the final '&', be read; an empty body yields
  // one empty segment, which is skipped.
  while (pos <= body.size()) {
    size_t end = body.find('&', pos);
    if (end == std::string_view::npos) end = body.size();
    std::string_view part = body.substr(pos, end - pos);
    // Empty segments, as in "a&&b", add no pair. A segment without '=' such as "flag" becomes
    // ("flag", "").
    if (!part.empty()) {
      size_t eq = part.find('=');
      if (eq == std::string_view::npos) {
        pairs.emplace_back(percentDecode(part), "");
      } else {
        pairs.emplace_back(percentDecode(part.substr(0, eq)), percentDecode(part.substr(eq + 1)));
      }
    }
    pos = end + 1;
  }
  return pairs;
}

Fields ParseFields(std::string_view body, std::string_view query) {
  Fields fields;
  for (auto& [name, value] : ParseFormPairs(body)) fields.emplace(name, value);
  // Because emplace leaves an existing key alone, a name present in both the body and the query
  // keeps the body's value; a repeated name within one source keeps its first value.
  for (auto& [name, value] : ParseFormPairs(query)) fields.emplace(name, value);
  return fields;
}

bool HasOversizedField(const Fields& fields) {
  for (const auto& [name, value] : fields)
    if (name.size() > kMaxFieldSize || value.size() > kMaxFieldSize) return true;
  return false;
}

std::string UrlEncode(std::string_view value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    // Every other byte, including each byte of a multibyte UTF-8 character, is written as '%' plus
    // two uppercase hex digits, so a blank becomes "%20" and not "+".
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string_view QueryOf(std::string_view target) {
  size_t q = target.find('?');
  // The returned view points into target, so the caller's string must outlive it; a target without
  // '?' gives an empty view.
  return q == std::string_view::npos ? std::string_view{} : target.substr(q + 1);
}

}  // namespace cloudsim
