// The escaping functions, one per context an action may stand in. Each
// appends the escaped form of a value to `out`.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "utils/values.h"

namespace tmpl {

// Stands in for an address whose scheme is not allowed.
inline constexpr std::string_view kUnsafeUrlPlaceholder = "#ZgotmplZ";

// HTML text, title/textarea text and quoted attribute values:
// & < > " ' + become &amp; &lt; &gt; &#34; &#39; &#43;, NUL becomes U+FFFD.
void HtmlEscape(std::string_view s, std::string* out);

// Whether an address may stand at the start of an address attribute: it has
// no scheme, or the scheme http, https or mailto (any letter case).
bool IsSafeUrl(std::string_view s);

// Percent-encodes the bytes an address may not hold; reserved characters and
// valid "%XX" escapes stay as they are.
void UrlNormalize(std::string_view s, std::string* out);

// Percent-encodes everything but letters, digits and "-._~": a query
// component.
void UrlQueryEscape(std::string_view s, std::string* out);

// The body of a JavaScript string literal that evaluates to `s` exactly:
// \\ \' \" and \u003c \u003e \u0026 \u002b for < > & +, \/ for /, \n \r \t,
// other control characters and the backquote as \uXXXX, U+2028 and U+2029 as
// \u2028 and \u2029.
void JsStringEscape(std::string_view s, std::string* out);

// A JavaScript value outside strings: the value as JSON, with strings
// escaped as above (quotes as \" and \u0027 so that the result stays valid
// JSON). Numbers, booleans and null are set off by a blank on each side so
// that they cannot run into neighbouring words. `absent` (no such key) is
// written as the empty string literal "".
void JsValueEscape(const utils::Json* value, std::string* out);

}  // namespace tmpl
