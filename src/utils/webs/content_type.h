// Content types of served files: by file-name extension, else sniffed from
// the first bytes of the content.
#pragma once

#include <string>
#include <string_view>

namespace webs {

// The type for the extension of `name` (case-insensitive), or "" when the
// extension is not one the console serves.
std::string TypeByExtension(std::string_view name);

// Sniffs the first 512 bytes: HTML markup (after leading white space)
// gives "text/html; charset=utf-8", an XML declaration "text/xml;
// charset=utf-8", content without binary control bytes "text/plain;
// charset=utf-8", anything else "application/octet-stream".
std::string DetectContentType(std::string_view data);

}  // namespace webs
