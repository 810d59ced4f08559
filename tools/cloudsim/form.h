// Form bodies and query strings as the stand-in reads them, and the small
// text helpers its routes share (percent-encoding, HTML escaping).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cloudsim {

using FormPairs = std::vector<std::pair<std::string, std::string>>;
// Field name -> value; the first occurrence of a name wins.
using Fields = std::map<std::string, std::string>;

// Splits "a=1&b=x%20y" into ordered pairs, percent-decoding names and values
// ("+" reads as a blank). Malformed escapes are kept as they came.
FormPairs ParseFormPairs(std::string_view body);

// The pairs of `body` followed by those of `query` (body values win).
Fields ParseFields(std::string_view body, std::string_view query = {});

// The longest field value the servers accept; longer values are refused
// before any rule looks at them.
inline constexpr size_t kMaxFieldSize = 4096;
// True when a name or value of `fields` is longer than kMaxFieldSize.
bool HasOversizedField(const Fields& fields);

// Percent-encodes a query or form value: letters, digits and "-._~" pass.
std::string UrlEncode(std::string_view value);

// Escapes &, <, >, " and ' for HTML text and attribute values.
std::string HtmlEscape(std::string_view text);

// The query part of a request target ("/a?b=c" -> "b=c").
std::string_view QueryOf(std::string_view target);

}  // namespace cloudsim
