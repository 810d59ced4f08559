/*
 * Turns a JSON value into the reply text of the local endpoints and fills the response with it.
 * encode walks the value recursively. It writes strings through the library's dump, which replaces
 * invalid UTF-8, and floats through encodeFloat. EncodeJSONReply then passes the whole text
 * through escapeForHtml. resRequests adds a line feed, status 200 and a UTF-8 JSON content type,
 * while httpSetHeader sets the cross-origin headers for handlers that call it.
 */
#include "httpweb/json_reply.h"

#include <charconv>
#include <cmath>

#include "utils/webs/serve_mux.h"

namespace httpweb {

namespace {

// Browsers must not read a reply as markup, and the two line separators must
// not end a script line: these characters are always written escaped.
std::string escapeForHtml(const std::string& encoded) {
  std::string out;
  out.reserve(encoded.size());
  for (size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < encoded.size() && encoded[i + 1] == '\x80' &&
               (encoded[i + 2] == '\xA8' || encoded[i + 2] == '\xA9')) {
      // U+2028 and U+2029 are the UTF-8 bytes E2 80 A8 and E2 80 A9. The check above requires both
      // following bytes to exist, so a cut-off sequence at the very end is copied unchanged.
      out += encoded[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // Skips the two continuation bytes the escape already covers; the loop's ++i then steps past
      // the lead byte.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string encodeString(const std::string& s) {
  const utils::Json value = s;
  // Compact output (indent -1), non-ASCII bytes kept as they are (ensure_ascii false), and invalid
  // UTF-8 replaced with U+FFFD instead of throwing.
  return value.dump(-1, ' ', false, utils::Json::error_handler_t::replace);
}

// Floats in the shortest form that reads back the same: plain decimals for
// magnitudes from 1e-6 up to 1e21, exponent form ("1e+21", "1e-7") outside.
std::string encodeFloat(double v) {
  // NaN and the infinities have no JSON form, so they are written as null.
  if (!std::isfinite(v)) return "null";
  char buf[64];
  const double abs = std::fabs(v);
  // Zero takes the plain branch, so 0.0 prints as "0" and not in exponent form; 1e21 itself is
  // already scientific and prints as "1e+21".
  const bool plain = abs == 0 || (abs >= 1e-6 && abs < 1e21);
  auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), v,
                                 plain ? std::chars_format::fixed : std::chars_format::scientific);
  // A conversion that does not fit the buffer also falls back to null.
  if (ec != std::errc()) return "null";
  std::string text(buf, end);
  if (!plain) {
    // "1e-07" -> "1e-7"
    const size_t e = text.find('e');
    // to_chars pads the exponent to two digits; only a leading zero with a digit after it is
    // dropped. So "1e-07" becomes "1e-7", while "1e+21" and "1e+100" stay as they are.
    if (e != std::string::npos && e + 2 < text.size() && text[e + 2] == '0' &&
        e + 3 < text.size()) {
      text.erase(e + 2, 1);
    }
  }
  return text;
}

void encode(const utils::Json& v, std::string* out) {
  switch (v.type()) {
    case utils::Json::value_t::object: {
      *out += '{';
      bool first = true;
      for (const auto& [key, member] : v.items()) {
        // A comma goes before every member except the first; an empty object gives "{}".
        if (!first) *out += ',';
        first = false;
        *out += encodeString(key);
        *out += ':';
        encode(member, out);
      }
      *out += '}';
      break;
    }
    case utils::Json::value_t::array: {
      *out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) *out += ',';
        first = false;
        encode(item, out);
      }
      *out += ']';
      break;
    }
    case utils::Json::value_t::string:
      *out += encodeString(v.get_ref<const std::string&>());
      break;
    case utils::Json::value_t::number_float:
      *out += encodeFloat(v.get<double>());
      break;
    // A discarded value, from a parse that failed without throwing, becomes null and not the
    // library's text for it.
    case utils::Json::value_t::discarded:
      *out += "null";
      break;
    // Other kinds, such as null, booleans and integers, keep the library's own dump text.
    default:
      *out += v.dump();
  }
}

}  // namespace

void httpSetHeader(webs::Response& res) {
  webs::SetHeader(res, "Content-Type", "application/json");
  webs::SetHeader(res, "Access-Control-Allow-Origin", "*");
  webs::SetHeader(res, "Access-Control-Allow-Methods", "POST, GET, PUT, DELETE, OPTIONS, PATCH");
  webs::SetHeader(res, "Access-Control-Allow-Headers",
                  "X-Custom-Header, Content-Type, Content-Type, Access-Control-Allow-Headers, "
                  "Authorization, X-Requested-With");
  webs::SetHeader(res, "Access-Control-Expose-Headers",
                  "Access-Control-Allow-Headers, Token, Expires, Content-Type");
  webs::SetHeader(res, "Access-Control-Allow-Credentials", "true");
}

std::string EncodeJSONReply(const utils::Json& data) {
  // Any top level that is not an object, including null or an array, gives "{}" without encoding.
  if (!data.is_object()) return "{}";
  std::string out;
  encode(data, &out);
  return escapeForHtml(out);
}

void resRequests(webs::Response& res, const utils::Json& data) {
  // Callers such as the sign-out handler run httpSetHeader first, so this charset form replaces
  // its plain "application/json".
  webs::SetHeader(res, "Content-Type", "application/json; charset=utf-8");
  res.status = 200;
  res.body = EncodeJSONReply(data) + "\n";
}

}  // namespace httpweb
