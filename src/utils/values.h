// Value helpers shared by every handler: text forms of decoded values, JSON
// path lookups, hashes, random texts, time texts and the one form encoder.
//
// Decoded JSON values and the site map's values are nlohmann::json; numbers
// in cloud replies arrive as 64-bit floats.
//
// Thread-safety: all functions may be called concurrently. The random makers
// share one generator guarded by its own lock.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

namespace utils {

using Json = nlohmann::json;

// Text form of a value: null -> "", string -> itself, bool -> "true"/"false",
// integers in decimal, floats in the shortest plain decimal form (never an
// exponent), objects and arrays as their JSON encoding.
std::string GetInterfaceToString(const Json& value);

// Plain decimal text of a double in its shortest round-trip form, never with
// an exponent (0.1 -> "0.1", 1e21 -> "1000000000000000000000").
std::string FloatText(double v);

// Decodes a JSON text the way cloud replies are read: every number becomes a
// double. Returns false (and leaves *out null) for text that is not JSON.
bool JSONDecode(std::string_view content, Json* out);

// JSON encoding in the web-safe form: members sorted by name, "<", ">", "&",
// U+2028 and U+2029 escaped as \u sequences, invalid UTF-8 replaced by
// U+FFFD, floats plain between 1e-6 and 1e21 and in exponent form outside.
std::string JSONEncode(const Json& value);

// Looks up a dotted path ("data.edition_version", "list.[0].name") in a JSON
// text. Returns false (and leaves *out empty) for bad JSON or a missing path.
bool JSONGetValInterface(std::string_view content, std::string_view name, Json* out);
// As above, as text: numbers in the shortest form with an exponent when the
// decimal exponent is below -4 or 6 or more ("1e+06"), null as "<nil>".
bool JSONGetVal(std::string_view content, std::string_view name, std::string* out);
// Convenience: the text, or "" on any failure.
std::string JSONGetVal(std::string_view content, std::string_view name);

std::string BytesCombine(std::initializer_list<std::string_view> parts);

// 32 lowercase hexadecimal digits.
std::string MD5(std::string_view v);

// `size` characters of letters and digits / of decimal digits; "" for size <= 0.
std::string CreateRandomString(int size);
std::string CreateRandom(int size);

// Local-time text of Unix seconds for the keys "Y-m-d", "H:i:s", "Y", "m",
// "d", "H", "i", "s"; any other key gives "Y-m-d H:i:s".
std::string GetTimeFormat(int64_t unix_seconds, std::string_view format);

// Percent-encodes a form value: letters, digits and "-._~" unchanged, every
// other byte as "%XX". The one encoder used for every outbound body.
std::string FormEncode(std::string_view value);

// Joins name=value pairs (values encoded with FormEncode) with "&".
std::string FormBody(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs);

// Trims Unicode white space from both ends of a UTF-8 text.
std::string TrimSpace(std::string_view s);

}  // namespace utils
