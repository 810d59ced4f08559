/*
 * Decodes form data from the query string and from form bodies into maps from names to value
 * lists. ParseQuery splits on "&" and decodes each side with QueryUnescape; PostFormValues chooses
 * between that and multipart fields by method and media type, and FormValue prefers the body over
 * the query, taking the first value for a name.
 */
#include "httpweb/form_values.h"

#include <algorithm>
#include <cctype>

#include "utils/webs/serve_mux.h"

namespace httpweb {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The media type of the request's Content-Type, lower case, parameters cut.
std::string mediaType(const webs::Request& req) {
  // E.g. " Application/X-WWW-Form-Urlencoded ; charset=utf-8" becomes
  // "application/x-www-form-urlencoded".
  std::string type = req.get_header_value("Content-Type");
  type = type.substr(0, type.find(';'));
  auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  type.erase(type.begin(), std::find_if_not(type.begin(), type.end(), blank));
  type.erase(std::find_if_not(type.rbegin(), type.rend(), blank).base(), type.end());
  std::transform(type.begin(), type.end(), type.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return type;
}

bool bodyMayHoldForm(const webs::Request& req) {
  return req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
}

std::string first(const FormValues& values, const std::string& name, bool* found) {
  auto it = values.find(name);
  *found = it != values.end() && !it->second.empty();
  return *found ? it->second.front() : std::string();
}

}  // namespace

bool QueryUnescape(std::string_view s, std::string* out) {
  out->clear();
  out->reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '+') {
      *out += ' ';
    } else if (c == '%') {
      // Needs two characters after the %: for "a%4" i is 1 and i + 2 equals the size 3, so
      // decoding fails.
      if (i + 2 >= s.size()) return false;
      const int hi = hexValue(s[i + 1]);
      const int lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return false;
      *out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      *out += c;
    }
  }
  return true;
}

bool ParseQuery(std::string_view query, FormValues* out) {
  bool ok = true;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // A pair containing ";" is dropped and reported through the return value; an empty pair, as in
    // "a=1&&b=2", is dropped silently.
    if (pair.find(';') != std::string_view::npos) {
      ok = false;
      continue;
    }
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    std::string key, value;
    // A pair without "=" keeps its name with an empty value, e.g. "flag" gives flag = [""].
    if (!QueryUnescape(pair.substr(0, eq), &key) ||
        !QueryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1),
                       &value)) {
      ok = false;
      continue;
    }
    (*out)[key].push_back(std::move(value));
  }
  return ok;
}

FormValues QueryValues(const webs::Request& req) {
  FormValues values;
  // The parse result is ignored: pairs that decode are kept and the rest dropped.
  ParseQuery(webs::RawQuery(req), &values);
  return values;
}

FormValues PostFormValues(const webs::Request& req) {
  FormValues values;
  if (!bodyMayHoldForm(req)) return values;
  const std::string type = mediaType(req);
  if (type == "application/x-www-form-urlencoded") {
    ParseQuery(req.body, &values);
  } else if (type == "multipart/form-data") {
    for (const auto& [name, part] : req.files) {
      // Parts with a file name are uploads and are left out.
      if (part.filename.empty()) values[name].push_back(part.content);
    }
  }
  return values;
}

std::string FormValue(const webs::Request& req, const std::string& name) {
  bool found = false;
  std::string value = first(PostFormValues(req), name, &found);
  if (found) return value;
  return first(QueryValues(req), name, &found);
}

std::string PostFormValue(const webs::Request& req, const std::string& name) {
  bool found = false;
  return first(PostFormValues(req), name, &found);
}

}  // namespace httpweb
