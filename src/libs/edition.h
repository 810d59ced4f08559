// The console's own edition and the newest edition published on the cloud.
#pragma once

#include <string>

namespace libs {

inline constexpr char kAppEditionVersion[] = "1.0";
inline constexpr char kAppEditionBuildNo[] = "0.17";

// "1.0.0.17".
std::string LocalVersion();

// Posts "appname=..&goos=linux&system_edition=amd64&version_type=1" to the
// edition-information address without any sign-in headers. Returns the reply
// body, or "" after logging the failure.
std::string GetNewEditionString(const std::string& appname);

// "<version>.<build>" from an edition reply; a missing version reads "0.0"
// and a missing build number (every failed request included) "0.1".
std::string OnlineVersion(const std::string& edition_reply);

}  // namespace libs
