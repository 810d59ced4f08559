/*
 * Builds the local edition string and fetches the published edition from the edition-information
 * address, reading its version fields with defaults.
 */
#include "libs/edition.h"

#include "libs/settings.h"
#include "utils/http_send_post.h"
#include "utils/log.h"
#include "utils/values.h"

namespace libs {

std::string LocalVersion() {
  return std::string(kAppEditionVersion) + "." + kAppEditionBuildNo;
}

std::string GetNewEditionString(const std::string& appname) {
  std::string body = utils::FormBody({{"appname", appname},
                                      {"goos", "linux"},
                                      {"system_edition", "amd64"},
                                      {"version_type", "1"}});
  utils::HttpResult result = utils::HttpSendPost(AppSettings().edition_info_url, body, {});
  // Only a failed request is logged. A successful request with an empty body also returns "", but
  // without a log line.
  if (!result.ok()) {
    utils::LogError("%s", result.error);
    return "";
  }
  return result.body;
}

std::string OnlineVersion(const std::string& edition_reply) {
  std::string version = utils::JSONGetVal(edition_reply, "data.edition_version");
  std::string build = utils::JSONGetVal(edition_reply, "data.edition_buildno");
  if (version.empty()) version = "0.0";
  if (build.empty()) build = "0.1";
  return version + "." + build;
}

}  // namespace libs
