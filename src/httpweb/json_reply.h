// The JSON replies of the local endpoints.
//
// Thread-safety: both functions only touch the response they are given.
#pragma once

#include "utils/values.h"
#include "utils/webs/http_types.h"

namespace httpweb {

// Sets the JSON content type and the cross-origin headers every JSON
// endpoint answers with, each replacing an earlier value of the same name.
void httpSetHeader(webs::Response& res);

// Writes `data` as one JSON object and a line feed, status 200, content type
// "application/json; charset=utf-8". Members are written in ascending byte
// order of their keys at every depth; "<", ">", "&" (and U+2028, U+2029) in
// strings are written as \u escapes; invalid UTF-8 becomes U+FFFD. A `data`
// that is not an object is written as "{}".
void resRequests(webs::Response& res, const utils::Json& data);

// The encoding resRequests writes, without the line feed (exposed for tests
// and for callers that embed a reply).
std::string EncodeJSONReply(const utils::Json& data);

}  // namespace httpweb
