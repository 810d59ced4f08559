// Form values of a request, read the way browsers send them.
//
// The body counts only for POST, PUT and PATCH requests whose content type is
// application/x-www-form-urlencoded (charset parameters allowed) or
// multipart/form-data (its non-file parts). Names and values are decoded:
// "+" as a blank and %XX as the byte; a pair with a bad escape or a ";" is
// skipped.
//
// Thread-safety: pure functions of the request.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "utils/webs/http_types.h"

namespace httpweb {

using FormValues = std::map<std::string, std::vector<std::string>>;

// The first value of `name` from the body, else from the query; "" when the
// request carries none.
std::string FormValue(const webs::Request& req, const std::string& name);

// The first value of `name` from the body only; "" when it carries none.
std::string PostFormValue(const webs::Request& req, const std::string& name);

// All values of the query string / of the form body.
FormValues QueryValues(const webs::Request& req);
FormValues PostFormValues(const webs::Request& req);

// Parses "a=1&b=2" into `out` (appending); returns false when some pair was
// skipped for a bad escape or a ";".
bool ParseQuery(std::string_view query, FormValues* out);

// Decodes one query component: "+" as a blank, %XX as the byte. False on a
// malformed escape.
bool QueryUnescape(std::string_view s, std::string* out);

}  // namespace httpweb
